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
#include "support/file_locks.h"
#include "support/loopback_server.h"
#include "support/release_fixture.h"
#include "support/release_server_process.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace kestrune::testing {
namespace {

using Files = std::map<std::string, FileState>;

const std::string k_artifact = "#!/bin/sh\necho tool 1.0.0\n";

// Runs in `dir`, which is also the home directory, so nothing lands outside it.
RunOptions at_home(const std::string& dir) {
    RunOptions options;
    options.cwd = dir;
    options.env["HOME"] = dir;
    return options;
}

// Publishes a release of "tool" whose artifact is `artifact_url`.
void publish_tool(const ReleaseServerProcess& server, const std::string& artifact_url) {
    TestRelease fields;
    fields.artifact = k_artifact;
    fields.artifact_url = artifact_url;
    const auto published =
        release::publish_request(server.url(), std::nullopt, std::nullopt, std::nullopt,
                                 formats::json::render_compact_sorted(signed_release(fields)));
    ASSERT_TRUE(published.has_value()) << published.error().render();
}

// Puts the artifact under `dir` and publishes a release of "tool" that is fetched from there.
void publish_tool_in(const ReleaseServerProcess& server, const TempDir& dir) {
    dir.write("artifacts/tool", k_artifact);
    publish_tool(server, "file://" + (dir / "artifacts/tool"));
}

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

// In a directory that everyone may write to, with the sticky bit, someone may leave a file at the
// temporary name and keep it open. The installed file is always a new one of the installing user,
// which no descriptor opened before can write; a file the installing user may not remove stops
// the install.
TEST(InstallCommand, InstallsOnlyItsOwnFileIntoASharedDirectory) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving the leftover file to another user needs root";
    }
    if (const auto reason = permission_tests_impossible()) {
        GTEST_SKIP() << *reason;
    }
    struct Case {
        const char* name;
        uid_t leftover_owner;
        bool unprivileged; // installs as the unprivileged user instead of root
        int want_status;
        std::string want_err;
    };
    const Case cases[] = {
        {"root over another user's file", k_unprivileged_id, false, 0, ""},
        {"a user over a file of their own", k_unprivileged_id, true, 0, ""},
        {"a user over root's file", 0, true, 1, "kestrune: I/O error: Operation not permitted (os error 1)\n"},
    };
    ReleaseServerProcess server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        publish_tool_in(server, dir);
        ASSERT_NO_FATAL_FAILURE(hand_to_unprivileged_user(dir.path()));
        const std::string shared = dir / "shared";
        ASSERT_EQ(::mkdir(shared.c_str(), 0), 0);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        const std::string leftover = shared + "/.tool.kestrune-download";
        const int earlier = ::open(leftover.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        ASSERT_GE(earlier, 0);
        ASSERT_EQ(::write(earlier, "leftover", 8), 8);
        ASSERT_EQ(::fchmod(earlier, 0666), 0);
        ASSERT_EQ(::fchown(earlier, c.leftover_owner, c.leftover_owner), 0);

        RunOptions options;
        options.cwd = dir.path();
        options.unprivileged = c.unprivileged;
        const RunResult result =
            run_kestrune({"install", "tool", "--server", server.url(), "--bin-dir", shared}, options);
        const Files installed = snapshot(shared);
        struct stat tool {};
        const bool tool_exists = ::lstat((shared + "/tool").c_str(), &tool) == 0;
        EXPECT_EQ(::pwrite(earlier, "rewritten", 9, 0), 9);
        ::close(earlier);

        EXPECT_EQ(result.status, c.want_status);
        EXPECT_EQ(result.err, c.want_err);
        if (c.want_status == 0) {
            EXPECT_EQ(result.out, "Installed verified tool 1.0.0 to " + shared + "/tool\n");
            EXPECT_EQ(installed, (Files{{"tool", {k_artifact, 0755}}}));
            ASSERT_TRUE(tool_exists);
            EXPECT_EQ(tool.st_uid, c.unprivileged ? k_unprivileged_id : 0u);
            EXPECT_EQ(snapshot(shared), installed);
        } else {
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(installed, (Files{{".tool.kestrune-download", {"leftover", 0666}}}));
        }
    }
}

// A process of the unprivileged user that, until it goes away, holds an exclusive lock on a
// directory and on every file in it that it can open, looking again and again as files come and
// go; it starts only once it holds the directory's lock.
class LockHoarder {
public:
    explicit LockHoarder(const std::string& directory) {
        int ready[2];
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            hoard(directory, ready[1]);
        }
        ::close(ready[1]);
        char held = 0;
        EXPECT_EQ(::read(ready[0], &held, 1), 1) << "the hoarder could not lock the directory";
        ::close(ready[0]);
    }
    LockHoarder(const LockHoarder&) = delete;
    LockHoarder& operator=(const LockHoarder&) = delete;
    ~LockHoarder() {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

private:
    [[noreturn]] static void hoard(const std::string& directory, int ready) {
        const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (!become_unprivileged_user() || dir < 0 || ::flock(dir, LOCK_EX | LOCK_NB) != 0) {
            ::_exit(125);
        }
        static_cast<void>(::write(ready, "1", 1));
        std::set<ino_t> held;
        for (;;) {
            DIR* listing = ::fdopendir(::dup(dir));
            if (listing == nullptr) {
                ::_exit(125);
            }
            while (const dirent* entry = ::readdir(listing)) {
                const int fd = ::openat(dir, entry->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
                struct stat file {};
                if (fd < 0 || ::fstat(fd, &file) != 0 || held.contains(file.st_ino) ||
                    ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                    ::close(fd);
                    continue;
                }
                held.insert(file.st_ino); // and the descriptor stays open
            }
            ::closedir(listing);
        }
    }

    pid_t m_pid = -1;
};

// Nobody who may not write into the install directory can hold an install up, whatever they
// open and lock there: the directory itself, the installed file, or the install's own files.
TEST(InstallCommand, NobodyWhoMayNotWriteTheDirectoryHoldsAnInstallUp) {
    if (const auto reason = permission_tests_impossible()) {
        GTEST_SKIP() << *reason;
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "installing into a directory another user can read needs a second user";
    }
    ReleaseServerProcess server;
    TempDir dir;
    publish_tool_in(server, dir);
    const std::string bin = dir / "bin";
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(bin.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const LockHoarder hoarder(bin);

    RunOptions options = at_home(dir.path());
    options.timeout = std::chrono::seconds(60);
    for (const char* subcommand : {"install", "update", "update"}) {
        SCOPED_TRACE(subcommand);
        const RunResult result = run_kestrune({subcommand, "tool", "--server", server.url(), "--bin-dir", bin}, options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "Installed verified tool 1.0.0 to " + bin + "/tool\n");
        EXPECT_EQ(snapshot(bin), (Files{{"tool", {k_artifact, 0755}}}));
    }
}

// A directory that its owner may write and search but not read is installed into; only the
// flush of the directory after the rename is left out there.
TEST(InstallCommand, ItsOwnerInstallsIntoADirectoryItMayNotRead) {
    if (const auto reason = permission_tests_impossible()) {
        GTEST_SKIP() << *reason;
    }
    ReleaseServerProcess server;
    TempDir dir;
    publish_tool_in(server, dir);
    const std::string bin = dir / "bin";
    ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(hand_to_unprivileged_user(dir.path()));
    ASSERT_EQ(::chmod(bin.c_str(), 0300), 0);

    RunOptions options = at_home(dir.path());
    options.unprivileged = true;
    const RunResult result = run_kestrune({"install", "tool", "--server", server.url(), "--bin-dir", bin}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "Installed verified tool 1.0.0 to " + bin + "/tool\n");
    ASSERT_EQ(::chmod(bin.c_str(), 0700), 0);
    EXPECT_EQ(snapshot(bin), (Files{{"tool", {k_artifact, 0755}}}));
}

// Installs of one name take turns: each one that has to wait says so once, naming the directory,
// and at the end the installed name holds one of the artifacts whole and nothing else is left.
TEST(InstallCommand, InstallsOfOneNameTakeTurnsAndSayWhenTheyWait) {
    ReleaseServerProcess server;
    TempDir dir;
    const std::vector<std::string> artifacts{std::string(8 << 20, 'a'), std::string(8 << 20, 'b')};
    const std::vector<std::string> versions{"1.0.0", "2.0.0"};
    for (std::size_t i = 0; i < artifacts.size(); ++i) {
        dir.write("artifacts/tool-" + versions[i], artifacts[i]);
        TestRelease fields;
        fields.version = versions[i];
        fields.artifact = artifacts[i];
        fields.artifact_url = "file://" + (dir / ("artifacts/tool-" + versions[i]));
        ASSERT_TRUE(release::publish_request(server.url(), std::nullopt, std::nullopt, std::nullopt,
                                             formats::json::render_compact_sorted(signed_release(fields))));
    }
    const std::string bin = dir / "bin";
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    // Held here as an install under way holds it, so that both installs below must wait, and
    // then for each other.
    const std::string lock = bin + "/.tool.kestrune-lock";
    const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    struct stat held_lock {};
    ASSERT_EQ(::fstat(held, &held_lock), 0);

    RunOptions options = at_home(dir.path());
    options.timeout = std::chrono::seconds(60);
    std::vector<std::future<RunResult>> installs;
    for (const std::string& version : versions) {
        installs.push_back(std::async(std::launch::async, [&, version] {
            return run_kestrune({"install", "tool", "--version", version, "--server", server.url(), "--bin-dir", bin},
                                options);
        }));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lock_waiters(held_lock.st_ino) < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(lock_waiters(held_lock.st_ino), 2) << "the installs never waited for the lock";
    EXPECT_EQ(::unlink(lock.c_str()), 0);
    ::close(held);

    for (std::size_t i = 0; i < installs.size(); ++i) {
        SCOPED_TRACE(versions[i]);
        const RunResult result = installs[i].get();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "Waiting for another install into " + bin + " to finish...\n");
        EXPECT_EQ(result.out, "Installed verified tool " + versions[i] + " to " + bin + "/tool\n");
    }
    const Files installed = snapshot(bin);
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed.begin()->first, "tool");
    EXPECT_EQ(installed.begin()->second.mode, 0755u);
    EXPECT_NE(std::find(artifacts.begin(), artifacts.end(), installed.begin()->second.content), artifacts.end());
}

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
    server.get("/artifact", [](const auto&, auto& response) { response.set_content(k_artifact, "application/octet-stream"); });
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
        {"deflate artifact kept as sent", "", "deflate", raw_deflate_coded(k_artifact), raw_deflate_coded(k_artifact)},
        {"unknown artifact coding kept", "", "x-unknown", k_artifact, k_artifact},
        {"unknown catalog coding kept", "x-unknown", "", k_artifact, k_artifact},
        {"gzip decoded", "gzip", "gzip", gzip_coded(k_artifact), k_artifact},
        {"x-gzip decoded", "x-gzip", "x-gzip", gzip_coded(k_artifact), k_artifact},
        {"x-gzip in upper case decoded", "X-GZIP", "X-GZIP", gzip_coded(k_artifact), k_artifact},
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
            response.set_content(k_artifact, "application/octet-stream");
        });
        TempDir dir;
        const RunOptions options = at_home(dir.path());
        const RunResult result =
            run_kestrune({"install", "tool", "--server", server.url(""), "--bin-dir", "bin"}, options);
        if (c.installs) {
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out, "Installed verified tool 1.0.0 to bin/tool\n");
            EXPECT_EQ(snapshot(dir / "bin"), (Files{{"tool", {k_artifact, 0755}}}));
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
