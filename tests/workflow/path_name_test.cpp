#include "workflow/path_name.h"

#include <gtest/gtest.h>
#include <optional>
#include <string_view>

namespace kestrune::workflow {
namespace {

using Name = std::optional<std::string_view>;

TEST(PathName, LastComponentAndItsExtension) {
    struct Case {
        const char* path;
        Name want_name;
        Name want_extension;
    };
    const Case cases[] = {
        {"specs/a.toml", "a.toml", "toml"},
        {"a.toml.bak", "a.toml.bak", "bak"},
        {"a.TOML", "a.TOML", "TOML"},
        {"specs/.toml", ".toml", std::nullopt}, // the only "." leads the name
        {"..toml", "..toml", "toml"},
        {"a.", "a.", ""},
        {"README", "README", std::nullopt},
        {"dir.d/file", "file", std::nullopt},
        {"specs/a.toml/", "a.toml", "toml"}, // a trailing "/" is no component
        {"specs/a.toml/.", "a.toml", "toml"},
        {"./codex", "codex", std::nullopt},
        {"/opt//agents/codex", "codex", std::nullopt},
        {"specs/..", std::nullopt, std::nullopt},
        {"..", std::nullopt, std::nullopt},
        {".", std::nullopt, std::nullopt},
        {"/", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(file_name(c.path), c.want_name);
        EXPECT_EQ(extension(c.path), c.want_extension);
    }
}

} // namespace
} // namespace kestrune::workflow
