#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "formats/json/writer.h"
#include "release/server_client.h"
#include "support/install_fixture.h"
#include "support/loopback_server.h"
#include "support/release_fixture.h"
#include "support/release_server_process.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace kestrune::testing {
namespace {

using Files = std::map<std::string, FileState>;

// Answers with `body` exactly as given, sent with the content coding `coding` (none when empty)
// and a type the server never compresses on its own.
LoopbackServer::Handler coded_answer(const std::string& coding, std::string body) {
    return [coding, body = std::move(body)](const httplib::Request&, httplib::Response& response) {
        if (!coding.empty()) {
            response.set_header("Content-Encoding", coding);
        }
        response.set_content(body, "application/octet-stream");
    };
}

TEST(InstallCommand, InstallThenUpdateUnderAStrictUmask) {
    ReleaseServerProcess server;
    TempDir dir;
    publish_tool_in(server, dir);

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
        EXPECT_EQ(snapshot(dir / "home/.local/bin"), (Files{{"tool", {k_tool_artifact, 0755}}}));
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
        dir.write("artifacts/tool", k_tool_artifact);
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
        EXPECT_EQ(dir.read(c.want_path), k_tool_artifact);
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
    artifacts.write("tool", k_tool_artifact);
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
            EXPECT_EQ(snapshot(bin), (Files{{"tool", {k_tool_artifact, 0755}}}));
        }
    }
}

// In a directory that everyone may write to, with the sticky bit, someone may leave a file at the
// temporary name and keep it open. The installed file is always a new one of the installing user,
// which no descriptor opened before can write; a file the installing user may not remove stops
// the install.
TEST(InstallCommand, FailuresAreOneErrorLine) {
    ReleaseServerProcess server;
    const std::string closed = "http://127.0.0.1:" + std::to_string(unused_port());
    struct Case {
        const char* name;
        std::string server;
        std::string want_err;
        bool from_environment = false; // KESTRUNE_SERVER instead of --server
    };
    const std::string port = std::to_string(server.port());
    const Case cases[] = {
        {"nothing published", server.url(), "kestrune: HTTP request failed: server returned 404: no release of tool\n"},
        {"nothing listening", closed,
         "kestrune: HTTP request failed: " + closed +
             "/api/v1/catalog/tool: Connection Failed: Couldn't connect to server: Connection refused (os error 111)\n"},
        {"password in the address", "http://user:secret@" + closed.substr(7),
         "kestrune: HTTP request failed: http://***@" + closed.substr(7) +
             "/api/v1/catalog/tool: Connection Failed: Couldn't connect to server: Connection refused (os error 111)\n"},
        {"password in an address that does not parse", "http://user:secret@127.0.0.1:99999",
         "kestrune: HTTP request failed: http://***@127.0.0.1:99999/api/v1/catalog/tool: Bad URL: not a valid URL\n"},
        {"password holding a slash", "http://user:se/cret@127.0.0.1:" + port,
         "kestrune: HTTP request failed: http://***@127.0.0.1:" + port +
             "/api/v1/catalog/tool: Bad URL: not a valid URL\n"},
        {"password without a scheme", "user:secret@127.0.0.1:" + port,
         "kestrune: HTTP request failed: ***@127.0.0.1:" + port +
             "/api/v1/catalog/tool: Unknown Scheme: scheme '***' is not supported\n"},
        {"password without a scheme from the environment", "user:secret@127.0.0.1:" + port,
         "kestrune: HTTP request failed: ***@127.0.0.1:" + port +
             "/api/v1/catalog/tool: Unknown Scheme: scheme '***' is not supported\n",
         true},
        {"no scheme", "127.0.0.1:8000",
         "kestrune: HTTP request failed: 127.0.0.1:8000/api/v1/catalog/tool: Bad URL: relative URL without a base\n"},
        {"other scheme", "ftp://127.0.0.1",
         "kestrune: HTTP request failed: ftp://127.0.0.1/api/v1/catalog/tool: Unknown Scheme: scheme 'ftp' is not "
         "supported\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunOptions options = at_home(dir.path());
        std::vector<std::string> args{"update", "tool"};
        if (c.from_environment) {
            options.env["KESTRUNE_SERVER"] = c.server;
        } else {
            args.insert(args.end(), {"--server", c.server});
        }
        const RunResult result = run_kestrune(args, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.want_err);
        EXPECT_EQ(snapshot(dir.path()), Files{});
    }
}

TEST(InstallCommand, ArtifactLargerThanTheMemoryAtHandIsAnIoError) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit this test sets";
#endif
    ReleaseServerProcess server;
    TempDir dir;
    // A sparse file: a gibibyte long without taking up the disk space.
    dir.write("artifacts/big", "");
    ASSERT_EQ(::truncate((dir / "artifacts/big").c_str(), 1L << 30), 0);
    struct Case {
        const char* name;
        std::string artifact_url;
    };
    const Case cases[] = {
        {"a file larger than the limit, as file://", "file://" + (dir / "artifacts/big")},
        // No size is known in advance, so the content outgrows the memory while it is read.
        {"an endless device, as a local path", "/dev/zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        publish_tool(server, c.artifact_url);
        const RunOptions options = at_home(work.path());
        // The shell lowers the address-space limit to 256 MiB for kestrune alone.
        const RunResult result = run_program({"/bin/sh", "-c", "ulimit -v 262144 && exec \"$0\" \"$@\"",
                                              kestrune_binary(), "install", "tool", "--server", server.url()},
                                             options);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "kestrune: I/O error: out of memory\n");
        EXPECT_EQ(snapshot(work.path()), Files{});
    }
}

// A catalog that is small on the wire but whose JSON value needs more memory than there is
// fails the request like any unreadable answer.
TEST(InstallCommand, CatalogLargerThanTheMemoryAtHandFailsToReadAsJson) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit this test sets";
#endif
    const std::string zeros = json_array_of_zeros(20'000'000);
    struct Case {
        const char* name;
        std::string coding; // empty: none
        std::string body;
    };
    const Case cases[] = {
        {"40 MB array of zeros", "", zeros},
        {"the same as gzip", "gzip", gzip_coded(zeros)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.get("/api/v1/catalog/tool", coded_answer(c.coding, c.body));
        TempDir work;
        RunOptions options = at_home(work.path());
        options.address_space_limit = 256UL << 20;
        const RunResult result = run_kestrune({"install", "tool", "--server", server.url("")}, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "kestrune: HTTP request failed: Failed to read JSON: out of memory\n");
        EXPECT_EQ(snapshot(work.path()), Files{});
    }
}

TEST(InstallCommand, AddressesReachTheServerAsTheParserWritesThem) {
    RawReplyServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnone");
    const std::string port = std::to_string(server.port());
    const std::string base = "http://127.0.0.1:" + port;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string target;
        std::string host = "127.0.0.1";
    };
    const Case cases[] = {
        {"version with spaces and quotes", {"tool", "--version", "1 '2'", "--server", base},
         "/api/v1/catalog/tool?version=1%20%272%27"},
        {"quotes, brackets, backquote, braces", {"a\"<>`{}", "--server", base}, "/api/v1/catalog/a%22%3C%3E%60%7B%7D"},
        {"non-ASCII", {"\xC3\xA9", "--server", base}, "/api/v1/catalog/%C3%A9"},
        {"backslash", {"a\\b", "--server", base}, "/api/v1/catalog/a/b"},
        {"encoded dot segment", {"%2e%2e", "--server", base}, "/api/v1/"},
        {"encoded dot segment in a slug", {"o/.%2e", "--server", base}, "/api/v1/projects/catalog"},
        {"delete", {"a\x7F" "b", "--server", base}, "/api/v1/catalog/a%7Fb"},
        {"unit separator", {"a\x1F" "b", "--server", base}, "/api/v1/catalog/a%1Fb"},
        {"server without slashes", {"tool", "--server", "http:127.0.0.1:" + port}, "/api/v1/catalog/tool"},
        {"server with backslashes", {"tool", "--server", "http:\\\\127.0.0.1:" + port}, "/api/v1/catalog/tool"},
        {"server with a final dot", {"tool", "--server", "http://127.0.0.1.:" + port}, "/api/v1/catalog/tool"},
        {"server in upper case", {"tool", "--server", "HTTP://LOCALHOST:" + port}, "/api/v1/catalog/tool", "localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const RunOptions options = at_home(dir.path());
        std::vector<std::string> args{"install"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::size_t before = server.heads().size();
        const RunResult result = run_kestrune(args, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "kestrune: HTTP request failed: server returned 404: none\n");
        const std::vector<std::string> heads = server.heads();
        ASSERT_EQ(heads.size(), before + 1);
        EXPECT_TRUE(heads.back().starts_with("GET " + c.target + " HTTP/1.1\r\n")) << heads.back();
        EXPECT_NE(heads.back().find("\r\nHost: " + c.host + ":" + port + "\r\n"), std::string::npos) << heads.back();
    }
}

TEST(InstallCommand, RedirectTargetIsReadRelativeToTheCatalogAddress) {
    LoopbackServer server;
    server.get("/api/v1/catalog/tool", [](const auto&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", "\\b\\c");
    });
    server.get("/b/c", [](const auto&, httplib::Response& response) {
        response.status = 404;
        response.set_content("moved here", "application/octet-stream");
    });
    TempDir dir;
    const RunOptions options = at_home(dir.path());
    const RunResult result = run_kestrune({"install", "tool", "--server", server.url("")}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "kestrune: HTTP request failed: server returned 404: moved here\n");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "/b/c");
}

TEST(InstallCommand, UserInformationOfTheServerAddressServesTheCatalogRequestOnly) {
    LoopbackServer server;
    TestRelease fields;
    fields.artifact_url = server.url("/artifact");
    const std::string catalog = formats::json::render_compact_sorted(signed_release(fields));
    server.get("/api/v1/catalog/tool", [](const auto&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", "moved/tool");
    });
    server.get("/api/v1/catalog/moved/tool", [&](const auto&, httplib::Response& response) {
        response.set_content(catalog, "application/json");
    });
    server.get("/artifact", [](const auto&, auto& response) { response.set_content(k_tool_artifact, "application/octet-stream"); });
    TempDir dir;
    const RunOptions options = at_home(dir.path());
    const std::string with_password = "http://user:secret@127.0.0.1:" + std::to_string(server.port());
    const RunResult result = run_kestrune({"install", "tool", "--server", with_password, "--bin-dir", "bin"}, options);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Installed verified tool 1.0.0 to bin/tool\n");

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].header("Authorization"), "Basic dXNlcjpzZWNyZXQ="); // "user:secret"
    EXPECT_EQ(seen[1].target, "/api/v1/catalog/moved/tool");
    EXPECT_EQ(seen[1].header("Authorization"), std::nullopt);
    EXPECT_EQ(seen[2].header("Authorization"), std::nullopt);
}

TEST(InstallCommand, OnlyGzipContentCodingIsUndone) {
    struct Case {
        const char* name;
        std::string catalog_coding; // empty: none; the catalog is gzip-coded unless none or unknown
        std::string artifact_coding;
        std::string artifact_sent;  // the bytes on the wire, what is installed unless gzip-coded
        std::string installed;
    };
    const Case cases[] = {
        {"deflate artifact kept as sent", "", "deflate", raw_deflate_coded(k_tool_artifact), raw_deflate_coded(k_tool_artifact)},
        {"unknown artifact coding kept", "", "x-unknown", k_tool_artifact, k_tool_artifact},
        {"unknown catalog coding kept", "x-unknown", "", k_tool_artifact, k_tool_artifact},
        {"gzip decoded", "gzip", "gzip", gzip_coded(k_tool_artifact), k_tool_artifact},
        {"x-gzip decoded", "x-gzip", "x-gzip", gzip_coded(k_tool_artifact), k_tool_artifact},
        {"x-gzip in upper case decoded", "X-GZIP", "X-GZIP", gzip_coded(k_tool_artifact), k_tool_artifact},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        TestRelease fields;
        fields.artifact = c.installed; // the digest covers the body as the tool reads it
        fields.artifact_url = server.url("/artifact");
        const std::string catalog = formats::json::render_compact_sorted(signed_release(fields));
        const bool catalog_coded = !c.catalog_coding.empty() && c.catalog_coding != "x-unknown";
        server.get("/api/v1/catalog/tool", coded_answer(c.catalog_coding, catalog_coded ? gzip_coded(catalog) : catalog));
        server.get("/artifact", coded_answer(c.artifact_coding, c.artifact_sent));
        TempDir dir;
        const RunOptions options = at_home(dir.path());
        const RunResult result = run_kestrune({"install", "tool", "--server", server.url(""), "--bin-dir", "bin"}, options);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "Installed verified tool 1.0.0 to bin/tool\n");
        EXPECT_EQ(snapshot(dir / "bin"), (Files{{"tool", {c.installed, 0755}}}));
    }
}

TEST(InstallCommand, FailureBodyOfAnUnknownCodingIsShownAsReceived) {
    LoopbackServer server;
    server.get("/api/v1/catalog/tool", [](const auto&, httplib::Response& response) {
        response.status = 404;
        response.set_header("Content-Encoding", "x-unknown");
        response.set_content("no such\nrelease", "application/octet-stream");
    });
    TempDir dir;
    const RunOptions options = at_home(dir.path());
    const RunResult result = run_kestrune({"install", "tool", "--server", server.url("")}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "kestrune: HTTP request failed: server returned 404: no such\nrelease\n");
}

// libcurl takes every name that ends in ".localhost" for the loopback address without asking a
// name server, so an artifact address may hold labels of any script and still reach this server.
TEST(InstallCommand, ArtifactHostsOfDigitsBesideARightToLeftLabelAreFetched) {
    struct Case {
        const char* name;
        std::string host;
        bool installs;
    };
    const Case cases[] = {
        {"ASCII digits before a right-to-left label", "1.\xD9\x8A.localhost", true},
        {"ASCII digits after a right-to-left label", "\xD9\x8A.12.localhost", true},
        {"ASCII digits and a letter before a right-to-left label", "1a.\xD9\x8A.localhost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        const std::string artifact_url = "http://" + c.host + ":" + std::to_string(server.port()) + "/artifact";
        TestRelease fields;
        fields.artifact_url = artifact_url;
        const std::string catalog = formats::json::render_compact_sorted(signed_release(fields));
        server.get("/api/v1/catalog/tool", [&](const auto&, httplib::Response& response) {
            response.set_content(catalog, "application/json");
        });
        server.get("/artifact", [](const auto&, auto& response) {
            response.set_content(k_tool_artifact, "application/octet-stream");
        });
        TempDir dir;
        const RunOptions options = at_home(dir.path());
        const RunResult result =
            run_kestrune({"install", "tool", "--server", server.url(""), "--bin-dir", "bin"}, options);
        if (c.installs) {
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out, "Installed verified tool 1.0.0 to bin/tool\n");
            EXPECT_EQ(snapshot(dir / "bin"), (Files{{"tool", {k_tool_artifact, 0755}}}));
        } else {
            EXPECT_EQ(result.err, "kestrune: HTTP request failed: " + artifact_url + ": Bad URL: not a valid URL\n");
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(snapshot(dir.path()), Files{});
        }
    }
}

} // namespace
} // namespace kestrune::testing
