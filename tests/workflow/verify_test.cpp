/*
 * Checks that verify compares the configuration it is handed against evidence that write_evidence
 * recorded for that configuration. Given the same configuration, verify returns the stored
 * evidence. Given a copy with one field changed, it fails with a stale-evidence error or a
 * missing-input error.
 */
#include "workflow/verify.h"

#include <gtest/gtest.h>

#include "platform/os.h"
#include "support/temp_dir.h"
#include "workflow/check.h"

namespace kestrune::workflow {
namespace {

using testing::TempDir;

// `publish` loads the configuration itself and hands it in: that configuration is the one judged,
// and the evidence comes back as the file holds it.
TEST(Verify, JudgesTheConfigurationHandedIn) {
    platform::prepare_process();
    TempDir dir;
    dir.write("kestrune.toml", "the configuration's bytes are an input");
    dir.write("src/a.rs", "a");
    records::Config config;
    config.project.name = "demo";
    config.project.version = "1";
    config.project.source_paths = {"src"};
    // Evidence is recorded once here, for one check named unit, and every later call compares
    // against it.
    ASSERT_TRUE(write_evidence(dir.path(), config, {{"unit", {"true"}, true}}, true).has_value());
    const auto written = records::Evidence::deserialize(dir.read(".kestrune/evidence.json"));
    ASSERT_TRUE(written.has_value());

    const auto current = verify(dir.path(), config);
    ASSERT_TRUE(current.has_value()) << current.error().render();
    // Equality with the file's deserialized contents shows verify returns the evidence as it was
    // stored.
    EXPECT_EQ(*current, *written);

    struct Case {
        const char* name;
        void (*change)(records::Config&);
        const char* want;
    };
    // Three cases change recorded inputs and expect staleness; the last adds a spec path that is
    // absent from the directory and expects that error instead.
    const Case cases[] = {
        {"other name", [](records::Config& c) { c.project.name = "other"; },
         "check evidence is stale; run `kestrune check` again"},
        {"other version", [](records::Config& c) { c.project.version = "2"; },
         "check evidence is stale; run `kestrune check` again"},
        {"fewer inputs", [](records::Config& c) { c.project.source_paths.clear(); },
         "check evidence is stale; run `kestrune check` again"},
        {"entry that does not exist", [](records::Config& c) { c.project.spec_paths = {"specs"}; },
         "spec input specs does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits a fresh copy, so only one field differs from the recorded configuration.
        records::Config changed = config;
        c.change(changed);
        const auto result = verify(dir.path(), changed);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().render(), c.want);
    }
}

} // namespace
} // namespace kestrune::workflow
