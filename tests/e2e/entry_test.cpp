#include <gtest/gtest.h>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace kestrune::testing {
namespace {

TEST(Entry, VersionLineOnStandardOutput) {
    const RunResult result = run_kestrune({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "kestrune 0.1.0\n");
    EXPECT_EQ(result.err, "");
}

TEST(Entry, FailingSubcommandWritesOneErrorLineAndExitsWithOne) {
    TempDir dir; // no kestrune.toml, so `check` fails at once
    RunOptions options;
    options.cwd = dir.path();
    const RunResult result = run_kestrune({"check"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "kestrune: I/O error: No such file or directory (os error 2)\n");
}

TEST(Entry, ClosedStandardStreamsAtStartDoNotChangeTheOutcome) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool close_stdout;
        bool close_stderr;
        int want_status;
        std::string want_out_start; // empty: no output at all
        std::string want_err;
    };
    const Case cases[] = {
        {"version without stdout", {"--version"}, true, false, 0, "", ""},
        {"failure without stdout", {"check"}, true, false, 1, "", "kestrune: I/O error: No such file or directory (os error 2)\n"},
        {"failure without stderr", {"check"}, false, true, 1, "", ""},
        {"usage error without stderr", {"--bogus"}, false, true, 2, "", ""},
        {"help without stderr", {"help"}, false, true, 0, "Build, publish, and install diversified software\n", ""},
        {"bare invocation without either", {}, true, true, 2, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunOptions options;
        options.cwd = dir.path();
        options.close_stdout = c.close_stdout;
        options.close_stderr = c.close_stderr;
        const RunResult result = run_kestrune(c.args, options);
        EXPECT_EQ(result.status, c.want_status);
        if (c.want_out_start.empty()) {
            EXPECT_EQ(result.out, "");
        } else {
            EXPECT_EQ(result.out.substr(0, c.want_out_start.size()), c.want_out_start);
        }
        EXPECT_EQ(result.err, c.want_err);
    }
}

} // namespace
} // namespace kestrune::testing
