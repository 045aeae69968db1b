#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "support/release_fixture.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"
#include "workflow/init.h"

namespace kestrune::testing {
namespace {

// Every file below `root` with its content, and every directory as "<dir>".
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            entries[relative] = "<dir>";
        } else {
            auto content = platform::read_file(entry.path().string());
            entries[relative] = content ? *content : "<unreadable>";
        }
    }
    return entries;
}

RunOptions in_directory(const std::string& cwd) {
    RunOptions options;
    options.cwd = cwd;
    return options;
}

TEST(InitCommand, StartsAProjectInAnEmptyDirectory) {
    TempDir dir;
    const RunResult result = run_kestrune({"init"}, in_directory(dir.path()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Initialized ./.\n");
    EXPECT_EQ(result.err, "");
    const std::map<std::string, std::string> want = {
        {".gitignore", ".kestrune/\n"},
        {".kestrune", "<dir>"},
        {"kestrune.toml", workflow::configuration_template("my-project")},
        {"specs", "<dir>"},
        {"specs/README.md", std::string(workflow::k_specification_guide)},
        {"specs/kestrune.toml", workflow::specification_template("my-project")},
    };
    EXPECT_EQ(tree(dir.path()), want);
    EXPECT_EQ(dir.read("kestrune.toml").size(), 183u);
    EXPECT_EQ(dir.read("specs/kestrune.toml").size(), 889u);
}

TEST(InitCommand, TargetDirectoryAndTheNameItGives) {
    struct Case {
        const char* name;
        std::vector<std::string> args; // "{root}" stands for the test's directory
        std::string cwd;               // below the test's directory
        std::string want_out;
        std::string want_config; // where kestrune.toml lands, below the test's directory
        std::string want_name;
    };
    const Case cases[] = {
        {"subdirectory", {"init", "demo"}, "", "Initialized ./demo\n", "demo/kestrune.toml", "demo"},
        {"root with default path", {"--project", "{root}/srv/app", "init"}, "",
         "Initialized {root}/srv/app/.\n", "srv/app/kestrune.toml", "app"},
        {"absolute path ignores the root", {"--project", "elsewhere", "init", "{root}/abs"}, "",
         "Initialized {root}/abs\n", "abs/kestrune.toml", "abs"},
        {"parent directory", {"init", ".."}, "sub", "Initialized ./..\n", "kestrune.toml", "my-project"},
        {"given name", {"init", "demo", "--name", "Shop \"Main\" \\ 1"}, "", "Initialized ./demo\n",
         "demo/kestrune.toml", "Shop \"Main\" \\ 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto expand = [&dir](std::string text) {
            if (const std::size_t at = text.find("{root}"); at != std::string::npos) {
                text.replace(at, 6, dir.path());
            }
            return text;
        };
        std::vector<std::string> args;
        for (const std::string& arg : c.args) {
            args.push_back(expand(arg));
        }
        if (!c.cwd.empty()) {
            ASSERT_TRUE(platform::create_directories(dir / c.cwd).has_value());
        }
        const RunResult result = run_kestrune(args, in_directory(dir / c.cwd));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, expand(c.want_out));
        EXPECT_EQ(dir.read(c.want_config), workflow::configuration_template(c.want_name));
    }
}

TEST(InitCommand, SecondRunIsRefusedAndWritesNothing) {
    TempDir dir;
    ASSERT_EQ(run_kestrune({"init"}, in_directory(dir.path())).status, 0);
    // The user's edits must survive a refused second run.
    dir.write("specs/README.md", "my notes\n");
    dir.write(".gitignore", "target\n");
    const auto before = tree(dir.path());

    const RunResult again = run_kestrune({"init", "--name", "other"}, in_directory(dir.path()));
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "kestrune: ././kestrune.toml already exists\n");
    EXPECT_EQ(tree(dir.path()), before);
}

TEST(InitCommand, ExistingGitignoreIsOnlyAddedTo) {
    TempDir dir;
    dir.write(".gitignore", "target");
    dir.write("specs/README.md", "replaced without asking\n");
    ASSERT_EQ(run_kestrune({"init"}, in_directory(dir.path())).status, 0);
    EXPECT_EQ(dir.read(".gitignore"), "target\n.kestrune/\n");
    EXPECT_EQ(dir.read("specs/README.md"), workflow::k_specification_guide);

    TempDir crlf;
    crlf.write(".gitignore", "target\r\n.kestrune/\r\n");
    ASSERT_EQ(run_kestrune({"init"}, in_directory(crlf.path())).status, 0);
    EXPECT_EQ(crlf.read(".gitignore"), "target\r\n.kestrune/\r\n");
}

// A cloned repository may carry starter paths that are symbolic links; init writes starter files
// of its own in their place and never writes where the links point.
TEST(InitCommand, StarterPathsThatAreLinksAreReplacedNeverFollowed) {
    TempDir dir;
    dir.write("outside/.bashrc", "export PATH=/usr/bin\n");
    dir.write("outside/notes.toml", "mine\n");
    ASSERT_EQ(::chmod((dir / "outside/.bashrc").c_str(), 0600), 0);
    ASSERT_TRUE(platform::create_directories(dir / "repo/specs").has_value());
    // A dangling link at kestrune.toml counts as nothing there.
    ASSERT_EQ(::symlink("../outside/config.toml", (dir / "repo/kestrune.toml").c_str()), 0);
    ASSERT_EQ(::symlink("../../outside/.bashrc", (dir / "repo/specs/README.md").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "outside/notes.toml").c_str(), (dir / "repo/specs/kestrune.toml").c_str()), 0);
    const auto outside_before = snapshot(dir / "outside");

    RunOptions options = in_directory(dir / "repo");
    options.umask = 022;
    const RunResult result = run_kestrune({"init"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Initialized ./.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(snapshot(dir / "outside"), outside_before);
    const std::map<std::string, FileState> want = {
        {".gitignore", {".kestrune/\n", 0644}},
        {".kestrune/", {"", 0755}},
        {"kestrune.toml", {workflow::configuration_template("my-project"), 0644}},
        {"specs/", {"", 0755}},
        {"specs/README.md", {std::string(workflow::k_specification_guide), 0644}},
        {"specs/kestrune.toml", {workflow::specification_template("my-project"), 0644}},
    };
    EXPECT_EQ(snapshot(dir / "repo"), want);
    for (const char* starter : {"kestrune.toml", "specs/README.md", "specs/kestrune.toml"}) {
        SCOPED_TRACE(starter);
        struct stat info {};
        ASSERT_EQ(::lstat((dir / "repo/" + std::string(starter)).c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
    }
}

TEST(InitCommand, ALinkToAnExistingConfigurationIsRefused) {
    TempDir dir;
    dir.write("outside/kestrune.toml", "mine\n");
    ASSERT_TRUE(platform::create_directories(dir / "repo").has_value());
    ASSERT_EQ(::symlink("../outside/kestrune.toml", (dir / "repo/kestrune.toml").c_str()), 0);
    const RunResult result = run_kestrune({"init"}, in_directory(dir / "repo"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "kestrune: ././kestrune.toml already exists\n");
    EXPECT_EQ(dir.read("outside/kestrune.toml"), "mine\n");
}

} // namespace
} // namespace kestrune::testing
