#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <map>
#include <optional>
#include <gtest/gtest.h>
#include <set>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "support/directory_watch.h"
#include "support/file_locks.h"
#include "support/install_fixture.h"
#include "support/release_fixture.h"
#include "support/release_server_process.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

// Installs into directories that other users share: nobody else can hold an install up, take its
// lock away or have it install a file it did not write.
namespace kestrune::testing {
namespace {

using Files = std::map<std::string, FileState>;

// Why tests between two ordinary users cannot run here, or none when they can.
std::optional<std::string> two_users_impossible() {
    if (::geteuid() != 0) {
        return "two ordinary users need root";
    }
    return permission_tests_impossible();
}

// Makes `dir` reachable for every user and puts in it a directory "shared" that anyone may write
// into and only owners may remove from (mode 1777, as /tmp), returning its path.
std::string shared_directory(const TempDir& dir) {
    const std::string shared = dir / "shared";
    EXPECT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    EXPECT_EQ(::mkdir(shared.c_str(), 0), 0);
    EXPECT_EQ(::chmod(shared.c_str(), 01777), 0);
    return shared;
}

TEST(InstallDirectory, InstallsOnlyItsOwnFileIntoASharedDirectory) {
    if (const auto reason = two_users_impossible()) {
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
        const std::string shared = shared_directory(dir);
        const std::string leftover = shared + "/.tool.kestrune-download";
        const int earlier = ::open(leftover.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        ASSERT_GE(earlier, 0);
        ASSERT_EQ(::write(earlier, "leftover", 8), 8);
        ASSERT_EQ(::fchmod(earlier, 0666), 0);
        ASSERT_EQ(::fchown(earlier, c.leftover_owner, c.leftover_owner), 0);

        RunOptions options;
        options.cwd = dir.path();
        if (c.unprivileged) {
            options.user = k_unprivileged_id;
        }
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
            EXPECT_EQ(installed, (Files{{"tool", {k_tool_artifact, 0755}}}));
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
TEST(InstallDirectory, NobodyWhoMayNotWriteTheDirectoryHoldsAnInstallUp) {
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
        EXPECT_EQ(snapshot(bin), (Files{{"tool", {k_tool_artifact, 0755}}}));
    }
}

// A directory that its owner may write and search but not read is installed into; only the
// flush of the directory after the rename is left out there.
TEST(InstallDirectory, ItsOwnerInstallsIntoADirectoryItMayNotRead) {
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
    options.user = k_unprivileged_id;
    const RunResult result = run_kestrune({"install", "tool", "--server", server.url(), "--bin-dir", bin}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "Installed verified tool 1.0.0 to " + bin + "/tool\n");
    ASSERT_EQ(::chmod(bin.c_str(), 0700), 0);
    EXPECT_EQ(snapshot(bin), (Files{{"tool", {k_tool_artifact, 0755}}}));
}

// Installs of one name take turns: each one that has to wait says so once, naming the directory,
// and at the end the installed name holds one of the artifacts whole and nothing else is left.
TEST(InstallDirectory, InstallsOfOneNameTakeTurnsAndSayWhenTheyWait) {
    ReleaseServerProcess server;
    TempDir dir;
    const std::vector<std::string> artifacts{std::string(8 << 20, 'a'), std::string(8 << 20, 'b')};
    const std::vector<std::string> versions{"1.0.0", "2.0.0"};
    ASSERT_NO_FATAL_FAILURE(publish_versions(server, dir, versions, artifacts));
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


// Puts a file of the unprivileged user at `path` with `mode`, as that user's install would make it.
void plant_file(const std::string& path, mode_t mode) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::fchown(fd, k_unprivileged_id, k_unprivileged_id), 0);
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
}

ino_t inode_of(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A process of the unprivileged user that, until it is killed, puts a file of its own that anyone
// may open at a lock's name when the name is free, and removes it again as soon as /proc/locks
// shows it locked, or else after a while of up to 200 ms; then it waits up to 200 ms more.
class LockPlanter {
public:
    LockPlanter(const std::string& lock, unsigned seed) {
        m_pid = ::fork();
        if (m_pid == 0) {
            plant(lock.c_str(), seed);
        }
        EXPECT_GT(m_pid, 0);
    }
    LockPlanter(const LockPlanter&) = delete;
    LockPlanter& operator=(const LockPlanter&) = delete;
    ~LockPlanter() { stop(); }

    void stop() {
        if (m_pid <= 0) {
            return;
        }
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }

private:
    // Only system calls from here on: the parent has threads, and a lock that one of them held
    // at the fork (the allocator's, say) stays taken in the child for ever.
    [[noreturn]] static void plant(const char* lock, unsigned seed) {
        if (!become_unprivileged_user()) {
            ::_exit(125);
        }
        for (;;) {
            const int fd = ::open(lock, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                pause_a_millisecond();
                continue;
            }
            struct stat planted {};
            if (::fchmod(fd, 0666) != 0 || ::fstat(fd, &planted) != 0) {
                ::_exit(125);
            }
            for (unsigned waited = 0, hold = random_ms(seed); waited < hold && !locked(planted.st_ino); ++waited) {
                pause_a_millisecond();
            }
            ::unlink(lock);
            ::close(fd);
            // Left free for a while, so that installs find the name free now and then.
            for (unsigned waited = 0, away = random_ms(seed); waited < away; ++waited) {
                pause_a_millisecond();
            }
        }
    }

    // A while of 0 to 199 ms, drawn from `seed`.
    static unsigned random_ms(unsigned& seed) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % 200;
    }

    static void pause_a_millisecond() {
        const timespec pause{0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }

    // Whether /proc/locks shows a lock held on the file with this inode: a line holding
    // ":{inode} " and no "->", which marks a request that waits.
    static bool locked(ino_t inode) {
        char wanted[32];
        std::size_t length = sizeof wanted;
        wanted[--length] = ' ';
        do {
            wanted[--length] = static_cast<char>('0' + inode % 10);
            inode /= 10;
        } while (inode != 0);
        wanted[--length] = ':';
        const char* pattern = wanted + length;
        const std::size_t pattern_length = sizeof wanted - length;

        static char locks[1 << 16];
        const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        const ssize_t got = ::read(fd, locks, sizeof locks - 1);
        ::close(fd);
        for (char* line = locks; got > 0 && line < locks + got;) {
            char* end = static_cast<char*>(std::memchr(line, '\n', static_cast<std::size_t>(locks + got - line)));
            end = end != nullptr ? end : locks + got;
            const auto line_length = static_cast<std::size_t>(end - line);
            if (::memmem(line, line_length, pattern, pattern_length) != nullptr &&
                ::memmem(line, line_length, "->", 2) == nullptr) {
                return true;
            }
            line = end + 1;
        }
        return false;
    }

    pid_t m_pid = -1;
};

// Looks at the installed file again and again until stopped, and keeps what was wrong with it
// whenever it was there: anything but a complete artifact of mode 0755.
class InstalledFileWatcher {
public:
    InstalledFileWatcher(std::string path, std::size_t size)
        : m_thread([this, path = std::move(path), size] { watch(path, size); }) {}
    InstalledFileWatcher(const InstalledFileWatcher&) = delete;
    InstalledFileWatcher& operator=(const InstalledFileWatcher&) = delete;
    ~InstalledFileWatcher() { stop(); }

    // Stops watching, and gives what was seen wrong.
    std::set<std::string> stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_seen;
    }

private:
    void watch(const std::string& path, std::size_t size) {
        while (!m_stop) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            struct stat info {};
            char first = 0;
            char last = 0;
            if (::fstat(fd, &info) != 0 || (info.st_mode & 07777) != 0755) {
                m_seen.insert("mode " + std::to_string(info.st_mode & 07777));
            } else if (static_cast<std::size_t>(info.st_size) != size || ::pread(fd, &first, 1, 0) != 1 ||
                       ::pread(fd, &last, 1, info.st_size - 1) != 1 || first != last) {
                m_seen.insert("an incomplete file of " + std::to_string(info.st_size) + " bytes");
            }
            ::close(fd);
        }
    }

    std::atomic<bool> m_stop = false;
    std::set<std::string> m_seen;
    std::thread m_thread;
};

// Another user who may write into a shared directory keeps putting a file of theirs, which anyone
// may open, at the lock's name, and removes it whenever an install has locked it. Two installs
// of one name by one user still take turns: each installs its own verified artifact and says so,
// the installed name only ever holds a complete file of mode 0755, and nothing of theirs is left.
TEST(InstallDirectory, AnotherUserCannotMakeTwoInstallsOfOneNameRunAtOnce) {
    if (const auto reason = two_users_impossible()) {
        GTEST_SKIP() << *reason;
    }
    ReleaseServerProcess server;
    TempDir dir;
    const std::vector<std::string> versions{"1.0.0", "2.0.0"};
    const std::vector<std::string> artifacts{std::string(16 << 20, 'a'), std::string(16 << 20, 'b')};
    ASSERT_NO_FATAL_FAILURE(publish_versions(server, dir, versions, artifacts));
    const std::string shared = shared_directory(dir);
    const std::string lock = shared + "/.tool.kestrune-lock";
    const std::string waited_for_install = "Waiting for another install into " + shared + " to finish...\n";
    const std::string waited_for_user = "Waiting for another user's install lock " + lock + " to be removed...\n";

    RunOptions options = at_home(dir.path());
    options.user = k_second_user_id;
    options.timeout = std::chrono::seconds(60);
    const auto install = [&](const std::string& version) {
        return run_kestrune({"install", "tool", "--version", version, "--server", server.url(), "--bin-dir", shared},
                            options);
    };
    for (unsigned trial = 0; trial < 16; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        LockPlanter planter(lock, trial + 1);
        InstalledFileWatcher watcher(shared + "/tool", artifacts[0].size());
        auto first = std::async(std::launch::async, install, versions[0]);
        // The second starts 0 to 35 ms after the first, while the first may hold the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * (trial % 8)));
        auto second = std::async(std::launch::async, install, versions[1]);
        const RunResult results[] = {first.get(), second.get()};
        EXPECT_EQ(watcher.stop(), std::set<std::string>{});
        planter.stop();

        for (std::size_t i = 0; i < versions.size(); ++i) {
            SCOPED_TRACE(versions[i]);
            EXPECT_EQ(results[i].status, 0);
            EXPECT_EQ(results[i].out, "Installed verified tool " + versions[i] + " to " + shared + "/tool\n");
            // Each of the two waiting lines at most once, in either order, and nothing else.
            std::string err = results[i].err;
            for (const std::string& line : {waited_for_user, waited_for_install}) {
                if (const auto at = err.find(line); at != std::string::npos) {
                    err.erase(at, line.size());
                }
            }
            EXPECT_EQ(err, "") << results[i].err;
        }
        // What the planter may have left is its own; nothing else but the installed file is.
        struct stat left {};
        if (::lstat(lock.c_str(), &left) == 0) {
            EXPECT_EQ(left.st_uid, k_unprivileged_id);
            ::unlink(lock.c_str());
        }
        const Files files = snapshot(shared);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files.begin()->first, "tool");
        EXPECT_EQ(files.begin()->second.mode, 0755u);
        EXPECT_NE(std::find(artifacts.begin(), artifacts.end(), files.begin()->second.content), artifacts.end());
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

// Waits up to a bound for `watch` to report that the watched directory itself was opened.
bool wait_for_opening(int watch) {
    return wait_for_event(
        watch, [](const inotify_event& event) { return event.len == 0 && (event.mask & IN_OPEN) != 0; },
        std::chrono::seconds(60));
}

// A lock that another user's killed install left in a shared directory is never removed: the
// install waits for it, naming it and saying whose it is, and goes on once it has gone.
TEST(InstallDirectory, AnotherUsersStaleLockIsNamedAndWaitedFor) {
    if (const auto reason = two_users_impossible()) {
        GTEST_SKIP() << *reason;
    }
    ReleaseServerProcess server;
    TempDir dir;
    publish_tool_in(server, dir);
    const std::string shared = shared_directory(dir);
    const std::string lock = shared + "/.tool.kestrune-lock";
    ASSERT_NO_FATAL_FAILURE(plant_file(lock, 0600));
    const ino_t stale = inode_of(lock);
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, shared.c_str(), IN_OPEN), 0);

    RunOptions options = at_home(dir.path());
    options.user = k_second_user_id;
    options.timeout = std::chrono::seconds(60);
    auto pending = std::async(std::launch::async, [&] {
        return run_kestrune({"install", "tool", "--server", server.url(), "--bin-dir", shared}, options);
    });
    // The install opens the directory just before it looks at the lock.
    EXPECT_TRUE(wait_for_opening(watch)) << "the install never reached the directory";
    ::close(watch);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(inode_of(lock), stale);
    EXPECT_EQ(snapshot(shared), (Files{{".tool.kestrune-lock", {"", 0600}}}));
    EXPECT_EQ(::unlink(lock.c_str()), 0);

    const RunResult result = pending.get();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "Waiting for another user's install lock " + lock + " to be removed...\n");
    EXPECT_EQ(result.out, "Installed verified tool 1.0.0 to " + shared + "/tool\n");
    EXPECT_EQ(snapshot(shared), (Files{{"tool", {k_tool_artifact, 0755}}}));
}

// Anything but a regular file at the lock's name, such as a link another user left there, fails
// the install with an error that names the lock, before anything is written.
TEST(InstallDirectory, ALinkAtTheLockNameIsNamedInTheError) {
    if (const auto reason = two_users_impossible()) {
        GTEST_SKIP() << *reason;
    }
    ReleaseServerProcess server;
    TempDir dir;
    publish_tool_in(server, dir);
    const std::string shared = shared_directory(dir);
    const std::string lock = shared + "/.tool.kestrune-lock";
    ASSERT_EQ(::symlink((dir / "absent").c_str(), lock.c_str()), 0);
    ASSERT_EQ(::lchown(lock.c_str(), k_unprivileged_id, k_unprivileged_id), 0);
    const ino_t link = inode_of(lock);

    RunOptions options = at_home(dir.path());
    options.user = k_second_user_id;
    const RunResult result = run_kestrune({"install", "tool", "--server", server.url(), "--bin-dir", shared}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "kestrune: I/O error: cannot take the install lock " + lock + ": File exists (os error 17)\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(inode_of(lock), link);
    EXPECT_EQ(snapshot(shared).size(), 1u) << "the install wrote something";
}

} // namespace
} // namespace kestrune::testing
