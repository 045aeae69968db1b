#include "workflow/source_commit.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include "platform/os.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace kestrune::workflow {
namespace {

using testing::TempDir;

// Runs git in `directory` and fails the test unless it succeeds; gives its standard output.
std::string git(const std::string& directory, std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    const auto run = platform::run_captured({args, directory});
    EXPECT_TRUE(run.has_value() && run->status.success())
        << (run ? run->err : run.error().text());
    return run ? run->out : std::string();
}

// Puts a directory in front of PATH for the length of one test.
class ScopedPathPrefix {
public:
    explicit ScopedPathPrefix(const std::string& directory) : m_old(std::getenv("PATH")) {
        ::setenv("PATH", (directory + ":" + m_old).c_str(), 1);
    }
    ~ScopedPathPrefix() { ::setenv("PATH", m_old.c_str(), 1); }

private:
    std::string m_old;
};

TEST(GitCommit, IsTheCheckedOutCommit) {
    platform::prepare_process();
    TempDir dir;
    git(dir.path(), {"init", "-q"});
    dir.write("file.txt", "content");
    git(dir.path(), {"add", "file.txt"});
    git(dir.path(), {"-c", "user.name=t", "-c", "user.email=t@example.invalid", "commit", "-q", "-m", "first"});
    const std::string head = git(dir.path(), {"rev-parse", "HEAD"});
    ASSERT_EQ(head.size(), 41u);

    EXPECT_EQ(git_commit(dir.path()), head.substr(0, 40));
    // Uncommitted changes in the working tree do not change it.
    dir.write("file.txt", "changed");
    EXPECT_EQ(git_commit(dir.path()), head.substr(0, 40));
}

TEST(GitCommit, IsUncommittedWhenNoCommitCanBeRead) {
    platform::prepare_process();
    TempDir outside;
    TempDir empty_repository;
    git(empty_repository.path(), {"init", "-q"});
    struct Case {
        const char* name;
        std::string root;
    };
    const Case cases[] = {
        {"outside any repository", outside.path()},
        {"repository without commits", empty_repository.path()},
        {"root that does not exist", outside / "absent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(git_commit(c.root), "uncommitted");
    }
}

TEST(GitCommit, DecodesLossilyTrimsAndJudgesTheExit) {
    platform::prepare_process();
    TempDir dir;
    const ScopedPathPrefix path(dir / "bin");
    struct Case {
        const char* name;
        const char* script;
        std::string want;
    };
    const Case cases[] = {
        {"white space of any kind trimmed", "printf ' \\302\\240abc def\\n\\n'", "abc def"},
        {"invalid UTF-8 replaced", "printf 'ab\\377c\\n'", "ab\xEF\xBF\xBD" "c"},
        {"only white space", "printf '\\n\\t\\n'", ""},
        {"arguments are rev-parse HEAD", "[ \"$*\" = 'rev-parse HEAD' ] && echo ok", "ok"},
        {"standard input is empty", "cat; echo done", "done"},
        {"failure despite output", "echo deadbeef; echo oops >&2; exit 1", "uncommitted"},
        {"killed by a signal", "echo deadbeef; kill -KILL $$", "uncommitted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("bin/git", std::string("#!/bin/sh\n") + c.script + "\n");
        ASSERT_EQ(::chmod((dir / "bin/git").c_str(), 0755), 0);
        EXPECT_EQ(git_commit(dir.path()), c.want);
    }
}

TEST(GitCommit, IsUncommittedWithoutGit) {
    TempDir dir;
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (dir / "empty").c_str(), 1);
    const std::string commit = git_commit(dir.path());
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(commit, "uncommitted");
}

} // namespace
} // namespace kestrune::workflow
