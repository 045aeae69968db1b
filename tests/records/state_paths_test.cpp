#include "records/state_paths.h"

#include <gtest/gtest.h>

namespace kestrune::records {
namespace {

TEST(StatePaths, JoinTheRootTextually) {
    struct Case {
        const char* name;
        std::string_view root;
        std::string directory;
        std::string evidence;
        std::string log;
        std::string key;
    };
    const Case cases[] = {
        {"default root", ".", "./.kestrune", "./.kestrune/evidence.json", "./.kestrune/generation.jsonl",
         "./.kestrune/signing-key.json"},
        {"root with a final slash", "/srv/app/", "/srv/app/.kestrune", "/srv/app/.kestrune/evidence.json",
         "/srv/app/.kestrune/generation.jsonl", "/srv/app/.kestrune/signing-key.json"},
        {"empty root, as messages show them", "", ".kestrune", ".kestrune/evidence.json",
         ".kestrune/generation.jsonl", ".kestrune/signing-key.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(state_directory(c.root), c.directory);
        EXPECT_EQ(evidence_path(c.root), c.evidence);
        EXPECT_EQ(generation_log_path(c.root), c.log);
        EXPECT_EQ(default_signing_key_path(c.root), c.key);
    }
}

} // namespace
} // namespace kestrune::records
