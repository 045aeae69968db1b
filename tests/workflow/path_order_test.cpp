#include "workflow/path_order.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrune::workflow {
namespace {

TEST(PathOrder, ComparesComponentsNotText) {
    struct Case {
        const char* a;
        const char* b;
        int want; // sign of compare_paths(a, b)
    };
    const Case cases[] = {
        {"src/a.rs", "src//a.rs", 0},
        {"src/a.rs", "src/./a.rs", 0},
        {"src", "src/", 0},
        {"src", "./src", 1},
        {"./src", "././src", 0},
        {"", ".", -1},
        {"/", "//", 0},
        {"/x", ".", -1},          // the root before the current directory
        {"./x", "../x", -1},      // the current directory before ".."
        {"../x", "a", -1},        // ".." before any plain name
        {"a/..", "a/b", -1},      // also inside a path
        {"a/b.txt", "a-b.txt", -1}, // "a" before "a-b.txt", though as text "/" sorts after "-"
        {"a", "a/b", -1},         // a leading part sorts first
        {"B.txt", "a.txt", -1},
        {".hidden", "a", -1},     // a name that merely starts with "."
        {"x\x80", "x\x7F", 1},    // bytes compare unsigned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const auto order = compare_paths(c.a, c.b);
        EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.want);
        const auto reverse = compare_paths(c.b, c.a);
        EXPECT_EQ(reverse < 0 ? -1 : reverse > 0 ? 1 : 0, -c.want);
        EXPECT_EQ(paths_equal(c.a, c.b), c.want == 0);
    }
}

TEST(PathOrder, SortsAsAPathKeyedList) {
    std::vector<std::string> paths{"src/z",   "kestrune.toml", "./src/a", "src/a/b",
                                   "src/a",   "/abs",          "a-b.txt", "a/b.txt"};
    std::sort(paths.begin(), paths.end(), PathLess{});
    const std::vector<std::string> want{"/abs",          "./src/a", "a/b.txt", "a-b.txt",
                                        "kestrune.toml", "src/a",   "src/a/b", "src/z"};
    EXPECT_EQ(paths, want);
}

} // namespace
} // namespace kestrune::workflow
