#include "platform/process.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include "platform/os.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kestrune::platform {
namespace {

using testing::TempDir;

// Every test runs with the tool's own process setup: SIGPIPE and SIGXFSZ ignored.
class Process : public ::testing::Test {
protected:
    void SetUp() override { prepare_process(); }
};

void write_script(const std::string& path, const std::string& body) {
    ASSERT_TRUE(write_file(path, "#!/bin/sh\n" + body + "\n", 0755).has_value()) << path;
}

// Sets an environment variable for the length of one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// The SigIgn mask of a /proc/<pid>/status text.
unsigned long long ignored_signals(const std::string& status) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("SigIgn:")) {
            return std::stoull(line.substr(7), nullptr, 16);
        }
    }
    ADD_FAILURE() << "no SigIgn line in:\n" << status;
    return 0;
}

TEST(ExitStatusDescription, NamesExitCodesSignalsAndCoreDumps) {
    struct Case {
        int wait_status;
        bool success;
        const char* want;
    };
    const Case cases[] = {
        {W_EXITCODE(0, 0), true, "exit status: 0"},
        {W_EXITCODE(3, 0), false, "exit status: 3"},
        {W_EXITCODE(255, 0), false, "exit status: 255"},
        {W_EXITCODE(0, SIGKILL), false, "signal: 9 (SIGKILL)"},
        {W_EXITCODE(0, SIGTERM), false, "signal: 15 (SIGTERM)"},
        {W_EXITCODE(0, SIGPIPE), false, "signal: 13 (SIGPIPE)"},
        {W_EXITCODE(0, SIGABRT) | WCOREFLAG, false, "signal: 6 (SIGABRT) (core dumped)"},
        {W_EXITCODE(0, SIGSEGV) | WCOREFLAG, false, "signal: 11 (SIGSEGV) (core dumped)"},
        {W_EXITCODE(0, 34), false, "signal: 34"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        const ExitStatus status(c.wait_status);
        EXPECT_EQ(status.success(), c.success);
        EXPECT_EQ(status.description(), c.want);
    }
}

TEST(SignalName, EveryStandardLinuxSignalHasItsOwnName) {
    std::set<std::string_view> names;
    for (int number = 1; number <= 31; ++number) {
        SCOPED_TRACE(number);
        const std::string_view name = signal_name(number);
        EXPECT_TRUE(name.starts_with("SIG")) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 31u);
    EXPECT_EQ(signal_name(0), "");
    EXPECT_EQ(signal_name(SIGRTMIN), "");
}

TEST_F(Process, InheritedChildIsJudgedByHowItEnded) {
    struct Case {
        std::vector<std::string> argv;
        const char* want;
    };
    const Case cases[] = {
        {{"true"}, "exit status: 0"},
        {{"false"}, "exit status: 1"},
        {{"sh", "-c", "exit 3"}, "exit status: 3"},
        {{"sh", "-c", "kill -KILL $$"}, "signal: 9 (SIGKILL)"},
        {{"sh", "-c", "kill -TERM $$"}, "signal: 15 (SIGTERM)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        const auto status = run_inherited({c.argv, ""});
        ASSERT_TRUE(status.has_value()) << status.error().text();
        EXPECT_EQ(status->description(), c.want);
        EXPECT_EQ(status->success(), c.argv[0] == "true");
    }
}

TEST_F(Process, CapturesBothStreamsAndPassesArgumentsUnchanged) {
    const auto run = run_captured(
        {{"sh", "-c", "printf '%s|' \"$@\"; printf 'to stderr\\n' >&2; exit 4", "sh", "a b", "$HOME", "", "it's *"},
         ""});
    ASSERT_TRUE(run.has_value()) << run.error().text();
    EXPECT_EQ(run->out, "a b|$HOME||it's *|");
    EXPECT_EQ(run->err, "to stderr\n");
    EXPECT_EQ(run->status.description(), "exit status: 4");
}

TEST_F(Process, ChildFillingBothPipesDoesNotDeadlock) {
    // Standard error first: a reader that drained standard output to its end first would hang.
    const auto run = run_captured({{"sh", "-c",
                                    "head -c 4194304 /dev/zero | tr '\\0' e >&2; "
                                    "head -c 3145728 /dev/zero | tr '\\0' o; "
                                    "head -c 1048576 /dev/zero | tr '\\0' e >&2"},
                                   ""});
    ASSERT_TRUE(run.has_value()) << run.error().text();
    EXPECT_TRUE(run->status.success());
    EXPECT_EQ(run->out, std::string(3145728, 'o'));
    EXPECT_EQ(run->err, std::string(5242880, 'e'));
}

TEST_F(Process, CapturedChildReadsAnEmptyStandardInput) {
    const auto run = run_captured({{"cat"}, ""});
    ASSERT_TRUE(run.has_value()) << run.error().text();
    EXPECT_TRUE(run->status.success());
    EXPECT_EQ(run->out, "");
}

TEST_F(Process, PipedInputReachesTheChildWhole) {
    TempDir dir;
    // Bytes that no text layer may touch: NUL, invalid UTF-8, no final line feed.
    const std::string prompt = std::string("line one\n\0\xFF\xFE tail", 16);
    auto child = Child::start({{"sh", "-c", "cat > received"}, dir.path()}, Input::Pipe, Output::Inherit);
    ASSERT_TRUE(child.has_value()) << child.error().text();
    ASSERT_TRUE(child->write_input(prompt).has_value());
    const auto status = child->wait();
    ASSERT_TRUE(status.has_value()) << status.error().text();
    EXPECT_TRUE(status->success());
    EXPECT_EQ(dir.read("received"), prompt);
}

TEST_F(Process, PipedInputAndCapturedOutputFlowTogether) {
    // cat echoes as it reads, so both directions must move at once for this to finish.
    std::string input;
    for (int i = 0; input.size() < 8u * 1024 * 1024; ++i) {
        input += "row " + std::to_string(i) + "\n";
    }
    auto child = Child::start({{"cat"}, ""}, Input::Pipe, Output::Capture);
    ASSERT_TRUE(child.has_value()) << child.error().text();
    ASSERT_TRUE(child->write_input(input).has_value());
    const auto run = child->wait_with_output();
    ASSERT_TRUE(run.has_value()) << run.error().text();
    EXPECT_TRUE(run->status.success());
    EXPECT_TRUE(run->out == input) << run->out.size() << " bytes came back of " << input.size();
}

TEST_F(Process, ChildEndingWithoutReadingGivesBrokenPipe) {
    // Far more than any pipe buffer holds, so the writer is still writing when `true` ends.
    const std::string input(16u * 1024 * 1024, 'x');
    auto child = Child::start({{"true"}, ""}, Input::Pipe, Output::Inherit);
    ASSERT_TRUE(child.has_value()) << child.error().text();
    const auto written = child->write_input(input);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code(), 32);
    EXPECT_EQ(written.error().text(), "Broken pipe (os error 32)");
}

TEST_F(Process, StartFailuresComeBackAsTheSystemsError) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "not-executable", "#!/bin/sh\n", 0644).has_value());
    const ScopedEnv path("PATH", "/usr/bin:/bin");
    struct Case {
        const char* name;
        Command command;
        const char* want;
    };
    const Case cases[] = {
        {"missing name on PATH",
         {{"kestrune-no-such-program"}, dir.path()},
         "No such file or directory (os error 2)"},
        {"missing relative path", {{"./missing"}, dir.path()}, "No such file or directory (os error 2)"},
        {"file without execute permission", {{"./not-executable"}, dir.path()}, "Permission denied (os error 13)"},
        {"missing working directory", {{"true"}, dir / "absent"}, "No such file or directory (os error 2)"},
        {"empty program", {{""}, dir.path()}, "No such file or directory (os error 2)"},
        {"NUL inside an argument", {{"echo", std::string("a\0b", 3)}, dir.path()}, "nul byte found in provided data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = run_captured(c.command);
        ASSERT_FALSE(run.has_value());
        EXPECT_EQ(run.error().text(), c.want);
    }
}

TEST_F(Process, RelativeProgramIsFoundInTheChildsWorkingDirectory) {
    TempDir dir;
    ASSERT_TRUE(create_directories(dir / "project").has_value());
    write_script(dir / "project/tool", "echo \"tool ran in $(pwd -P)\"");
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath((dir / "project").c_str(), resolved), nullptr);

    const auto run = run_captured({{"./tool"}, dir / "project"});
    ASSERT_TRUE(run.has_value()) << run.error().text();
    EXPECT_EQ(run->out, "tool ran in " + std::string(resolved) + "\n");
}

TEST_F(Process, NameWithoutSlashIsLookedUpAlongPathOnly) {
    TempDir dir;
    ASSERT_TRUE(create_directories(dir / "bin").has_value());
    ASSERT_TRUE(create_directories(dir / "project").has_value());
    write_script(dir / "bin/kestrune-probe", "echo from PATH");
    write_script(dir / "project/kestrune-local-only", "echo from the working directory");
    // A fixed search path: a directory on the user's PATH that cannot be searched would turn
    // "not found" into "permission denied".
    const ScopedEnv path("PATH", dir / "bin" + ":/usr/bin:/bin");

    const auto found = run_captured({{"kestrune-probe"}, dir / "project"});
    ASSERT_TRUE(found.has_value()) << found.error().text();
    EXPECT_EQ(found->out, "from PATH\n");

    const auto local = run_captured({{"kestrune-local-only"}, dir / "project"});
    ASSERT_FALSE(local.has_value());
    EXPECT_EQ(local.error().code(), 2);
}

TEST_F(Process, ChildSeesTheToolsEnvironmentUnchanged) {
    const ScopedEnv probe("KESTRUNE_PROCESS_PROBE", "a value with spaces = and $");
    std::vector<std::string> want;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        want.emplace_back(*entry);
    }
    std::sort(want.begin(), want.end());

    const auto run = run_captured({{"env", "-0"}, ""});
    ASSERT_TRUE(run.has_value()) << run.error().text();
    std::vector<std::string> got;
    std::istringstream entries(run->out);
    for (std::string entry; std::getline(entries, entry, '\0');) {
        got.push_back(entry);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
}

TEST_F(Process, ChildStartsWithTheSignalsTheToolIgnoresAtTheirDefault) {
    const auto own = read_file("/proc/self/status");
    ASSERT_TRUE(own.has_value());
    const auto run = run_captured({{"cat", "/proc/self/status"}, ""});
    ASSERT_TRUE(run.has_value()) << run.error().text();
    for (const int signal : {SIGPIPE, SIGXFSZ}) {
        SCOPED_TRACE(signal_name(signal));
        const unsigned long long bit = 1ULL << (signal - 1);
        ASSERT_NE(ignored_signals(*own) & bit, 0u) << "the tool itself ignores it";
        EXPECT_EQ(ignored_signals(run->out) & bit, 0u);
    }
}

} // namespace
} // namespace kestrune::platform
