#include "platform/fs.h"

#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

TEST(CheckFilePath, OnlyAPathThatCanNameNothingButADirectoryIsRefused) {
    struct Case {
        std::string_view path;
        bool refused;
    };
    const Case cases[] = {
        {"keys/", true},    {"/", true},        {"keys/.", true},   {"keys/..", true}, {".", true},
        {"..", true},       {"/..", true},      {"a/./.", true},    {"keys", false},   {"...", false},
        {".key", false},    {"key.", false},    {"a/..b", false},   {"./key", false},  {"../key", false},
        {"keys/.k", false}, {"/a/b/..c", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto checked = check_file_path(c.path);
        EXPECT_EQ(!checked.has_value(), c.refused);
        if (!checked) {
            EXPECT_EQ(checked.error().text(), "Is a directory (os error 21)");
        }
    }
}

} // namespace
} // namespace kestrune::platform
