#include <gtest/gtest.h>

#include "support/loopback_server.h"
#include "support/release_fixture.h"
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

// Memory running out is a failure of the run, not of the tool, wherever it happens.
TEST(Entry, RunningOutOfMemoryIsOneErrorLineWithStatusOne) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit this test sets";
#endif
    TempDir dir;
    // Small enough to read whole, too large to hold once parsed (the array is TOML as well).
    dir.write("kestrune.toml", "x = " + json_array_of_zeros(20'000'000) + "\n");
    RunOptions options;
    options.cwd = dir.path();
    options.address_space_limit = 256UL << 20;
    const RunResult result = run_kestrune({"check"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "kestrune: I/O error: out of memory\n");
}

// A project whose one check passes, so `check` and `verify` reach their closing lines, and
// beside it, in "failing", a project whose one check fails.
void write_passing_and_failing_projects(const TempDir& dir) {
    dir.write("kestrune.toml", R"(
[project]
name = "demo"
version = "1.0.0"
spec_paths = ["specs"]
source_paths = ["src"]

[[checks]]
name = "passes"
command = ["true"]
)");
    dir.write("specs/app.toml", "spec");
    dir.write("src/app.txt", "source");
    dir.write("failing/kestrune.toml", "[project]\nname = \"f\"\nversion = \"1\"\nspec_paths = []\n"
                                       "source_paths = []\n[[checks]]\nname = \"fails\"\ncommand = [\"false\"]\n");
}

TEST(Entry, FailedWriteToStandardOutputIsAnIoErrorWithStatusOne) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string want_err;
    };
    const std::string no_space = "kestrune: I/O error: No space left on device (os error 28)\n";
    const Case cases[] = {
        {"help", {"--help"}, no_space},
        {"help subcommand", {"help", "install"}, no_space},
        {"version", {"--version"}, no_space},
        {"prompts of a dry run", {"--project", "starter", "generate", "--dry-run"}, no_space},
        {"progress and closing line of check", {"check"}, no_space},
        {"closing line of verify", {"verify"}, no_space},
        {"lines of init", {"init", "another"}, no_space},
        // The subcommand's own failure is the one worth showing.
        {"check that fails", {"--project", "failing", "check"}, "kestrune: check 'fails' failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_passing_and_failing_projects(dir);
        RunOptions options;
        options.cwd = dir.path();
        ASSERT_EQ(run_kestrune({"init", "starter"}, options).status, 0);
        ASSERT_EQ(run_kestrune({"check"}, options).status, 0); // evidence for verify

        options.stdout_file = "/dev/full";
        const RunResult result = run_kestrune(c.args, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.want_err);
    }
}

// A starter project whose dry run prints over 600 KB, ten times what a pipe holds.
void write_large_dry_run_project(const TempDir& dir) {
    RunOptions options;
    options.cwd = dir.path();
    ASSERT_EQ(run_kestrune({"init", "starter"}, options).status, 0);
    dir.write("starter/specs/kestrune.toml", dir.read("starter/specs/kestrune.toml") + "# " +
                                                 std::string(600'000, 'x') + "\n");
}

// A reader that stops early (`| head`) is ordinary use: the status says the output is not
// whole, and no line is written about it.
TEST(Entry, StandardOutputWithoutAReaderEndsWithStatusOneAndNoLine) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string want_err;
    };
    const Case cases[] = {
        {"version", {"--version"}, ""},
        {"check", {"check"}, ""},
        {"large dry run", {"--project", "starter", "generate", "--dry-run"}, ""},
        // The subcommand's own failure is still worth its line.
        {"check that fails", {"--project", "failing", "check"}, "kestrune: check 'fails' failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_passing_and_failing_projects(dir);
        write_large_dry_run_project(dir);
        RunOptions options;
        options.cwd = dir.path();
        options.stdout_reader_gone = true;
        const RunResult result = run_kestrune(c.args, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.want_err);
    }
}

// A parent may leave its pipe non-blocking; a slow reader then still gets every byte.
TEST(Entry, NonBlockingStandardOutputReadSlowlyGetsEverything) {
    TempDir dir;
    write_large_dry_run_project(dir);
    RunOptions options;
    options.cwd = dir.path();
    const std::vector<std::string> args{"--project", "starter", "generate", "--dry-run"};
    const RunResult blocking = run_kestrune(args, options);
    ASSERT_EQ(blocking.status, 0) << blocking.err;
    ASSERT_GT(blocking.out.size(), 600'000u);

    options.stdout_nonblocking = true;
    options.stdout_read_delay = std::chrono::milliseconds(300);
    const RunResult result = run_kestrune(args, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.size(), blocking.out.size());
    EXPECT_TRUE(result.out == blocking.out);
}

// A server's failure body is shown whole however long it is, so standard error too must take
// every byte from a slow reader, and a reader that left changes nothing but what it missed.
TEST(Entry, StandardErrorWaitsForASlowReaderAndEndsQuietlyWithoutOne) {
    std::string body;
    for (int line = 0; body.size() < 5'000'000; ++line) {
        body += "line " + std::to_string(line) + " of a long failure body" + std::string(70, '.') + "\n";
    }
    LoopbackServer server;
    server.get("/api/v1/catalog/tool", [&body](const auto&, httplib::Response& response) {
        response.status = 404;
        response.set_content(body, "application/octet-stream");
    });
    const std::vector<std::string> install{"install", "tool", "--server", server.url("")};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool reader_gone;
        int want_status;
        std::string want_err; // with a slow reader of a non-blocking standard error
    };
    const Case cases[] = {
        {"5 MB error line", install, false, 1, "kestrune: HTTP request failed: server returned 404: " + body + "\n"},
        {"error line without a reader", install, true, 1, ""},
        {"usage error without a reader", {"--bogus"}, true, 2, ""},
        {"bare invocation without a reader", {}, true, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunOptions options;
        options.cwd = dir.path();
        options.env["HOME"] = dir.path();
        options.stderr_reader_gone = c.reader_gone;
        options.stderr_nonblocking = !c.reader_gone;
        options.stdout_read_delay = std::chrono::milliseconds(300);
        const RunResult result = run_kestrune(c.args, options);
        EXPECT_EQ(result.status, c.want_status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.size(), c.want_err.size());
        EXPECT_TRUE(result.err == c.want_err);
        EXPECT_FALSE(dir.exists(".local"));
    }
}

} // namespace
} // namespace kestrune::testing
