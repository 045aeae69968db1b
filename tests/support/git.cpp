#include "support/git.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/process.h"

namespace kestrune::testing {

std::string git(const std::string& directory, std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    const auto run = platform::run_captured({args, directory});
    EXPECT_TRUE(run.has_value() && run->status.success()) << (run ? run->err : run.error().text());
    return run ? run->out : std::string();
}

std::string commit_all(const std::string& directory, const std::string& message) {
    if (!platform::path_exists(directory + "/.git")) {
        git(directory, {"init", "-q"});
    }
    git(directory, {"add", "-A"});
    git(directory, {"-c", "user.name=t", "-c", "user.email=t@example.invalid", "commit", "-q", "--allow-empty",
                    "-m", message});
    std::string head = git(directory, {"rev-parse", "HEAD"});
    while (!head.empty() && head.back() == '\n') {
        head.pop_back();
    }
    return head;
}

} // namespace kestrune::testing
