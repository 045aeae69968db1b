#include <gtest/gtest.h>

#include "formats/base64.h"
#include "formats/json/reader.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "records/key_file.h"
#include "support/loopback_server.h"
#include "support/release_fixture.h"
#include "support/release_server_process.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace kestrune::testing {
namespace {

const std::string k_artifact = "#!/bin/sh\necho tool 1.0.0\n";

// A project with one passing check, a release table, a signing key and a manifest command that
// leaves a mark when it runs, below `dir`/project.
void write_project(const TempDir& dir) {
    dir.write("project/kestrune.toml", R"(schema_version = 1

[project]
name = "tool"
version = "1.0.0"
spec_paths = ["specs"]
source_paths = ["src"]

[[checks]]
name = "unit"
command = ["sh", "-c", "exit 0"]

[release]
manifest_command = ["sh", "manifest.sh"]
artifact = "src/tool"
)");
    dir.write("project/specs/tool.toml", "application = \"tool\"\n");
    dir.write("project/src/tool", k_artifact);
    dir.write("project/manifest.sh", "touch ran\nprintf '{\"application\":\"tool\",\"version\":\"1.0.0\"}'\n");
    const platform::Ed25519Seed seed = test_seed();
    const records::KeyFile key{"Ed25519", formats::base64_encode(platform::ed25519_public_key(seed)),
                               formats::base64_encode(std::string(seed.begin(), seed.end()))};
    dir.write("project/.kestrune/signing-key.json", key.serialize());
}

RunOptions in(const TempDir& dir) {
    RunOptions options;
    options.cwd = dir.path();
    options.env["HOME"] = dir / "home";
    options.env["KESTRUNE_TOKEN"] = std::nullopt;
    options.env["KESTRUNE_ADMIN_TOKEN"] = std::nullopt;
    options.env["KESTRUNE_SERVER"] = std::nullopt;
    return options;
}

TEST(PublishCommand, CheckedProjectIsPublishedAndInstalled) {
    ReleaseServerProcess server;
    TempDir dir;
    write_project(dir);
    RunOptions options = in(dir);
    ASSERT_EQ(run_kestrune({"--project", "project", "check"}, options).status, 0);

    options.env["KESTRUNE_SERVER"] = server.url() + "/";
    options.env["KESTRUNE_TOKEN"] = "from-the-environment";
    RunResult result = run_kestrune(
        {"--project", "project", "publish", "--artifact-url", "file://" + (dir / "project/src/tool")}, options);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Published tool 1.0.0 as release 1\n");

    const auto seen = platform::http::send({platform::http::Method::Get, server.url() + "/test/last-request", {}, {}});
    ASSERT_TRUE(seen.has_value());
    const auto request = formats::json::parse(seen->body);
    ASSERT_TRUE(request.has_value()) << seen->body;
    EXPECT_EQ(*request->find_string("target"), "/api/v1/releases");
    EXPECT_EQ(*request->find("headers")->find_string("Authorization"), "Bearer from-the-environment");

    result = run_kestrune({"install", "tool"}, options);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "Installed verified tool 1.0.0 to " + (dir / "home/.local/bin/tool") + "\n");
    EXPECT_EQ(dir.read("home/.local/bin/tool"), k_artifact);
}

// An answer whose JSON value needs more memory than there is fails like any unreadable answer.
TEST(PublishCommand, AnswerLargerThanTheMemoryAtHandFailsToReadAsJson) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit this test sets";
#endif
    TempDir dir;
    write_project(dir);
    RunOptions options = in(dir);
    ASSERT_EQ(run_kestrune({"--project", "project", "check"}, options).status, 0);
    const std::string answer = json_array_of_zeros(20'000'000);
    LoopbackServer server;
    server.post("/api/v1/releases", [&](const auto&, httplib::Response& response) {
        // A type the server would not compress on its own.
        response.set_content(answer, "application/octet-stream");
    });

    options.address_space_limit = 256UL << 20;
    const RunResult result = run_kestrune(
        {"--project", "project", "publish", "--server", server.url(""), "--artifact-url", "src/tool"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "kestrune: HTTP request failed: Failed to read JSON: out of memory\n");
}

TEST(PublishCommand, HostedProjectAfterTheSubcommandRootBeforeIt) {
    ReleaseServerProcess server;
    TempDir dir;
    write_project(dir);
    RunOptions options = in(dir);
    ASSERT_EQ(run_kestrune({"--project", "project", "check"}, options).status, 0);

    RunResult result = run_kestrune({"--project", "project", "publish", "--server", server.url(), "--project",
                                     "acme/tool", "--artifact-url", "src/tool"},
                                    options);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "Published acme/tool 1.0.0 as release 1\n");

    // The artifact path is read from the working directory at install time.
    options.cwd = dir / "project";
    result = run_kestrune({"install", "acme/tool", "--server", server.url(), "--bin-dir", "../bin"}, options);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "Installed verified acme/tool 1.0.0 to ../bin/tool\n");
}

TEST(PublishCommand, RedirectedPublishIsOnlyReportedWhenConfirmed) {
    TempDir dir;
    write_project(dir);
    const RunOptions options = in(dir);
    ASSERT_EQ(run_kestrune({"--project", "project", "check"}, options).status, 0);
    struct Case {
        const char* name;
        int status; // the answer to the POST; a 3xx names /landing, which only a 301 leads to
        std::string answer;
        int want_status;
        std::string want_out;
        std::string want_err; // "{}" stands for the landing address
    };
    const Case cases[] = {
        {"post, redirect, get", 301, R"({"id": 9})", 0, "Published tool 1.0.0 as release 9\n", ""},
        {"redirect to an empty object", 301, "{}", 1, "",
         "kestrune: publish request was redirected to {} and the release was not confirmed\n"},
        {"redirect to a list", 301, "[]", 1, "",
         "kestrune: publish request was redirected to {} and the release was not confirmed\n"},
        {"not redirected", 200, "{}", 0, "Published tool 1.0.0 as release null\n", ""},
        {"permanent redirect not followed", 308, "{}", 1, "",
         "kestrune: publish request was answered with 308 and the release was not confirmed\n"},
        {"permanent redirect naming the release", 308, R"({"id": "r7"})", 0,
         "Published tool 1.0.0 as release \"r7\"\n", ""},
        {"permanent redirect with a null id", 308, R"({"id": null})", 1, "",
         "kestrune: publish request was answered with 308 and the release was not confirmed\n"},
        {"temporary redirect with an empty id", 307, R"({"id": ""})", 1, "",
         "kestrune: publish request was answered with 307 and the release was not confirmed\n"},
        {"permanent redirect with an object id", 308, R"({"id": {}})", 1, "",
         "kestrune: publish request was answered with 308 and the release was not confirmed\n"},
        {"temporary redirect with a list id", 307, R"({"id": []})", 1, "",
         "kestrune: publish request was answered with 307 and the release was not confirmed\n"},
        {"temporary redirect naming release 0", 307, R"({"id": 0})", 0, "Published tool 1.0.0 as release 0\n", ""},
        {"redirect to a null id", 301, R"({"id": null})", 1, "",
         "kestrune: publish request was redirected to {} and the release was not confirmed\n"},
        {"not redirected, null id", 200, R"({"id": null})", 0, "Published tool 1.0.0 as release null\n", ""},
        {"not redirected, empty id", 200, R"({"id": ""})", 0, "Published tool 1.0.0 as release \"\"\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.post("/api/v1/releases", [&](const auto&, httplib::Response& response) {
            response.status = c.status;
            if (c.status >= 300) {
                response.set_header("Location", "/landing");
            }
            response.set_content(c.answer, "application/json");
        });
        server.get("/landing", [&](const auto&, auto& response) { response.set_content(c.answer, "application/json"); });

        // The password in the address is never shown.
        const std::string with_password = "http://user:secret@127.0.0.1:" + std::to_string(server.port());
        const RunResult result = run_kestrune(
            {"--project", "project", "publish", "--server", with_password, "--artifact-url", "src/tool"}, options);
        std::string want_err = c.want_err;
        if (const std::size_t at = want_err.find("{}"); at != std::string::npos) {
            want_err.replace(at, 2, "http://***@127.0.0.1:" + std::to_string(server.port()) + "/landing");
        }
        EXPECT_EQ(result.status, c.want_status);
        EXPECT_EQ(result.out, c.want_out);
        EXPECT_EQ(result.err, want_err);
        // The address's user information is a credential of the first request alone.
        const bool followed = c.status == 301;
        const auto seen = server.requests();
        ASSERT_EQ(seen.size(), followed ? 2u : 1u);
        EXPECT_EQ(seen[0].header("Authorization"), "Basic dXNlcjpzZWNyZXQ="); // "user:secret"
        if (followed) {
            EXPECT_EQ(seen[1].header("Authorization"), std::nullopt);
        }
    }
}

TEST(PublishCommand, ConfigurationAndEvidenceComeFirst) {
    struct Case {
        const char* name;
        bool write;
        bool check;
        std::string want_err;
    };
    const Case cases[] = {
        {"no configuration", false, false, "kestrune: I/O error: No such file or directory (os error 2)\n"},
        {"no evidence", true, false, "kestrune: no check evidence; run `kestrune check`\n"},
        {"stale evidence", true, true, "kestrune: check evidence is stale; run `kestrune check` again\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseServerProcess server;
        TempDir dir;
        ASSERT_TRUE(platform::create_directories(dir / "project").has_value());
        if (c.write) {
            write_project(dir);
        }
        const RunOptions options = in(dir);
        if (c.check) {
            ASSERT_EQ(run_kestrune({"--project", "project", "check"}, options).status, 0);
            dir.write("project/src/tool", k_artifact + "# changed\n");
        }
        const RunResult result = run_kestrune(
            {"--project", "project", "publish", "--server", server.url(), "--artifact-url", "x"}, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.want_err);
        EXPECT_FALSE(dir.exists("project/ran"));
    }
}

} // namespace
} // namespace kestrune::testing
