#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/json/writer.h"
#include "release/server_client.h"
#include "support/loopback_server.h"
#include "support/release_fixture.h"
#include "support/release_server_process.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace kestrune::testing {
namespace {

using Files = std::map<std::string, FileState>;

const std::string k_artifact = "#!/bin/sh\necho tool 1.0.0\n";

// Publishes a release of "tool" whose artifact is `artifact_url`.
void publish_tool(const ReleaseServerProcess& server, const std::string& artifact_url) {
    TestRelease fields;
    fields.artifact = k_artifact;
    fields.artifact_url = artifact_url;
    const auto published =
        release::publish_request(server.url(), std::nullopt, std::nullopt, std::nullopt,
                                 platform::json::render_compact_sorted(signed_release(fields)));
    ASSERT_TRUE(published.has_value()) << published.error().render();
}

TEST(InstallCommand, InstallThenUpdateUnderAStrictUmask) {
    ReleaseServerProcess server;
    TempDir dir;
    dir.write("artifacts/tool", k_artifact);
    publish_tool(server, "file://" + (dir / "artifacts/tool"));

    RunOptions options;
    options.cwd = dir.path();
    options.umask = 077;
    options.env["HOME"] = dir / "home";
    options.env["KESTRUNE_SERVER"] = server.url();
    const std::string want = "Installed verified tool 1.0.0 to " + (dir / "home/.local/bin/tool") + "\n";
    for (const char* subcommand : {"install", "update", "update"}) {
        SCOPED_TRACE(subcommand);
        const RunResult result = run_kestrune({subcommand, "tool"}, options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, want);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(snapshot(dir / "home/.local/bin"), (Files{{"tool", {k_artifact, 0755}}}));
    }
    // Directories made on the way follow the umask; only the executable's mode is fixed.
    EXPECT_EQ(mode_of(dir / "home/.local"), 0700u);
}

TEST(InstallCommand, InstallDirectoryAndRelativeLocationsFollowTheWorkingDirectory) {
    struct Case {
        const char* name;
        std::optional<std::string> home; // none: unset
        std::vector<std::string> extra;
        std::string want_path;
    };
    const Case cases[] = {
        {"HOME unset", std::nullopt, {}, "./.local/bin/tool"},
        {"HOME empty", "", {}, ".local/bin/tool"},
        {"relative --bin-dir, whatever the project root", "/nonexistent/home",
         {"--bin-dir", "bin", "--project", "/nonexistent/project"}, "bin/tool"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseServerProcess server;
        TempDir dir;
        dir.write("artifacts/tool", k_artifact);
        publish_tool(server, "artifacts/tool"); // read from the working directory

        RunOptions options;
        options.cwd = dir.path();
        options.env["HOME"] = c.home;
        std::vector<std::string> args{"install", "tool", "--server", server.url()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult result = run_kestrune(args, options);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "Installed verified tool 1.0.0 to " + c.want_path + "\n");
        EXPECT_EQ(dir.read(c.want_path), k_artifact);
    }
}

// Whatever a previous run or someone else left under the temporary name, only the installed
// name receives the artifact and the command ends on its own.
TEST(InstallCommand, WritesNothingThroughWhatStandsAtTheTemporaryName) {
    struct Case {
        const char* name;
        // Puts something at `temporary`; `bin` holds the old `tool`, `outside` is beside it.
        std::function<void(const std::string& temporary, const std::string& bin, const std::string& outside)> plant;
    };
    const Case cases[] = {
        {"symbolic link to a file outside",
         [](const std::string& temporary, const std::string&, const std::string& outside) {
             ASSERT_EQ(::symlink((outside + "/victim").c_str(), temporary.c_str()), 0);
         }},
        {"hard link to the installed file",
         [](const std::string& temporary, const std::string& bin, const std::string& outside) {
             // The outside name shows whether the old file was written before the rename.
             ASSERT_EQ(::link((bin + "/tool").c_str(), (outside + "/old-tool").c_str()), 0);
             ASSERT_EQ(::link((bin + "/tool").c_str(), temporary.c_str()), 0);
         }},
        {"named pipe",
         [](const std::string& temporary, const std::string&, const std::string&) {
             ASSERT_EQ(::mkfifo(temporary.c_str(), 0666), 0);
         }},
    };
    ReleaseServerProcess server;
    TempDir artifacts;
    artifacts.write("tool", k_artifact);
    publish_tool(server, "file://" + (artifacts / "tool"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string bin = dir / "bin";
        const std::string outside = dir / "outside";
        dir.write("bin/tool", "old");
        ASSERT_EQ(::chmod((bin + "/tool").c_str(), 0755), 0);
        dir.write("outside/victim", "secret");
        ASSERT_EQ(::chmod((outside + "/victim").c_str(), 0600), 0);
        c.plant(bin + "/.tool.kestrune-download", bin, outside);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        const Files outside_before = snapshot(outside);

        RunOptions options;
        options.cwd = dir.path();
        options.timeout = std::chrono::seconds(30);
        const RunResult result =
            run_kestrune({"install", "tool", "--server", server.url(), "--bin-dir", "bin"}, options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "Installed verified tool 1.0.0 to bin/tool\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(snapshot(outside), outside_before);
        if (result.status == 0) {
            EXPECT_EQ(snapshot(bin), (Files{{"tool", {k_artifact, 0755}}}));
        }
    }
}

TEST(InstallCommand, FailuresAreOneErrorLine) {
    ReleaseServerProcess server;
    const std::string closed = "http://127.0.0.1:" + std::to_string(unused_port());
    struct Case {
        const char* name;
        std::string server;
        std::string want_err;
    };
    const Case cases[] = {
        {"nothing published", server.url(), "kestrune: HTTP request failed: server returned 404: no release of tool\n"},
        {"nothing listening", closed,
         "kestrune: HTTP request failed: " + closed +
             "/api/v1/catalog/tool: Connection Failed: Couldn't connect to server: Connection refused (os error 111)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunOptions options;
        options.cwd = dir.path();
        options.env["HOME"] = dir.path();
        const RunResult result = run_kestrune({"update", "tool", "--server", c.server}, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.want_err);
        EXPECT_EQ(snapshot(dir.path()), Files{});
    }
}

} // namespace
} // namespace kestrune::testing
