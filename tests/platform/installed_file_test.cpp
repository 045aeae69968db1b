#include "platform/installed_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/fs.h"
#include "support/directory_watch.h"
#include "support/file_locks.h"
#include "support/release_fixture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace kestrune::platform {
namespace {

using testing::FileState;
using testing::TempDir;
using Files = std::map<std::string, FileState>;

std::string outcome(const IoResult<void>& result) { return result ? "ok" : result.error().text(); }

// The installed file "tool" in `directory`, with short working names beside it.
InstallTarget tool_in(const std::string& directory) { return {directory, "tool", ".tool.part", ".tool.lock"}; }

// Installs `bytes` as "tool" in `directory`, with nothing to do before waiting.
IoResult<void> install_tool(const std::string& directory, std::string_view bytes) {
    return install_file(tool_in(directory), bytes, 0755, {});
}

TEST(InstalledFile, ModeIsExactWhateverTheUmaskAndALeftoverIsReplaced) {
    for (const mode_t mask : {mode_t{077}, mode_t{0}, mode_t{0777}}) {
        SCOPED_TRACE(mask);
        TempDir dir;
        dir.write(".tool.part", std::string(1000, 'x')); // longer than what is written now
        const mode_t previous = ::umask(mask);
        const auto result = install_tool(dir.path(), "new");
        ::umask(previous);
        EXPECT_EQ(outcome(result), "ok");
        EXPECT_EQ(testing::snapshot(dir.path()), (Files{{"tool", {"new", 0755}}}));
    }
}

// Lowers the file-size limit of this process for as long as it lives, with SIGXFSZ ignored so
// that a write past the limit fails instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &m_previous), 0);
        m_previous_handler = ::signal(SIGXFSZ, SIG_IGN);
        const rlimit lowered{bytes, m_previous.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        ::signal(SIGXFSZ, m_previous_handler);
    }

private:
    rlimit m_previous{};
    sighandler_t m_previous_handler = SIG_DFL;
};

// Puts a directory of mode 0755 at `relative` below `dir`.
void make_directory(const TempDir& dir, const char* relative) {
    ASSERT_EQ(::mkdir((dir / relative).c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir / relative).c_str(), 0755), 0);
}

TEST(InstalledFile, AFailureLeavesNoTemporaryFileOfItsOwn) {
    struct Case {
        const char* name;
        std::function<void(const TempDir& dir)> prepare;
        std::string directory; // relative to the test's directory
        std::optional<rlim_t> file_size_limit;
        std::string want;
        Files want_files; // the test's directory after the install
    };
    const Case cases[] = {
        {"directory at the installed name", [](const TempDir& dir) { make_directory(dir, "tool"); }, "",
         std::nullopt, "Is a directory (os error 21)", Files{{"tool/", {"", 0755}}}},
        {"directory at the temporary name, left alone",
         [](const TempDir& dir) { make_directory(dir, ".tool.part"); }, "", std::nullopt,
         "Is a directory (os error 21)", Files{{".tool.part/", {"", 0755}}}},
        {"missing install directory", [](const TempDir&) {}, "missing", std::nullopt,
         "No such file or directory (os error 2)", Files{}},
        {"write past the file-size limit",
         [](const TempDir& dir) {
             dir.write("tool", "old");
             ASSERT_EQ(::chmod((dir / "tool").c_str(), 0755), 0);
         },
         "", 2, "File too large (os error 27)", Files{{"tool", {"old", 0755}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        IoResult<void> result;
        {
            std::optional<FileSizeLimit> limit;
            if (c.file_size_limit) {
                limit.emplace(*c.file_size_limit);
            }
            result = install_tool(dir / c.directory, "new");
        }
        EXPECT_EQ(outcome(result), c.want);
        EXPECT_EQ(testing::snapshot(dir.path()), c.want_files);
    }
}

// Whatever file stood at the temporary name, and whoever holds it open, the installed file is a
// new one: writing through a descriptor opened before the install changes nothing installed.
TEST(InstalledFile, NoDescriptorOpenedBeforeTheInstallReachesTheInstalledFile) {
    TempDir dir;
    const std::string temporary = dir / ".tool.part";
    const int earlier = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(earlier, 0);
    ASSERT_EQ(::fchmod(earlier, 0666), 0);

    EXPECT_EQ(outcome(install_tool(dir.path(), "verified")), "ok");
    EXPECT_EQ(::pwrite(earlier, "rewritten", 9, 0), 9);
    ::close(earlier);
    EXPECT_EQ(testing::snapshot(dir.path()), (Files{{"tool", {"verified", 0755}}}));
}

// Waits up to a bound for `watch` to report that `name` was created; false when it never was.
bool wait_for_creation(int watch, std::string_view name) {
    return testing::wait_for_event(
        watch, [name](const inotify_event& event) { return event.len > 0 && name == event.name; },
        std::chrono::seconds(20));
}

// Watches the directory and looks at the temporary file the moment it appears, while a large
// artifact is still going in: under a umask that takes nothing away, nobody but its owner may
// open it for writing until it is complete.
TEST(InstalledFile, OnlyItsOwnerMayWriteTheTemporaryFileWhileItIsWritten) {
    TempDir dir;
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
    const std::string artifact(64 << 20, 'x');
    const mode_t previous = ::umask(0);
    std::vector<mode_t> seen;
    // The file may come and go before it is looked at; another run then tries again.
    for (int attempt = 0; attempt < 10 && seen.empty(); ++attempt) {
        auto pending = std::async(std::launch::async, [&] { return install_tool(dir.path(), artifact); });
        if (wait_for_creation(watch, ".tool.part")) {
            struct stat info {};
            if (::lstat((dir / ".tool.part").c_str(), &info) == 0) {
                seen.push_back(info.st_mode & 07777);
            }
        }
        EXPECT_EQ(outcome(pending.get()), "ok");
    }
    ::umask(previous);
    ::close(watch);
    ASSERT_FALSE(seen.empty()) << "the temporary file was never seen";
    for (const mode_t mode : seen) {
        // 0755 only once every byte is in.
        EXPECT_TRUE(mode == 0600 || mode == 0755) << std::oct << mode;
    }
    EXPECT_EQ(testing::mode_of(dir / "tool"), 0755u);
}

// The lock of "tool" in a directory, held as an install under way holds it.
class HeldLock {
public:
    explicit HeldLock(const TempDir& dir) : m_path(dir / ".tool.lock") {
        m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(m_fd, 0);
        EXPECT_EQ(::flock(m_fd, LOCK_EX), 0);
        struct stat held {};
        EXPECT_EQ(::fstat(m_fd, &held), 0);
        m_inode = held.st_ino;
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock() { release(false); }

    ino_t inode() const { return m_inode; }

    // Lets go as an install that ends does, removing the lock's name first, or as one that was
    // killed, leaving it behind.
    void release(bool remove_name) {
        if (m_fd < 0) {
            return;
        }
        if (remove_name) {
            EXPECT_EQ(::unlink(m_path.c_str()), 0);
        }
        ::close(m_fd);
        m_fd = -1;
    }

private:
    std::string m_path;
    int m_fd = -1;
    ino_t m_inode = 0;
};

// Waits up to a bound until `count` requests wait for the lock on `inode`, or `pending` ended.
template <class Pending>
void wait_for_lock_waiters(ino_t inode, int count, Pending& pending) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (testing::lock_waiters(inode) < count &&
           pending.wait_for(std::chrono::milliseconds(1)) == std::future_status::timeout &&
           std::chrono::steady_clock::now() < deadline) {
    }
}

// An install of a name whose lock another install holds says so once, waits without touching
// anything, and goes on when the lock is let go, whether its holder ended and removed it or was
// killed and left it behind.
TEST(InstalledFile, AnInstallWaitsForTheLockOfItsNameAndSaysSoOnce) {
    for (const bool holder_removes_it : {true, false}) {
        SCOPED_TRACE(holder_removes_it ? "the holder ended" : "the holder was killed");
        TempDir dir;
        dir.write(".tool.part", "leftover");
        HeldLock held(dir);
        const Files before = testing::snapshot(dir.path());
        std::vector<Wait> notes; // written by the install's thread only until it is waited for
        auto pending = std::async(std::launch::async, [&] {
            return install_file(tool_in(dir.path()), "new", 0755, [&notes](Wait reason) { notes.push_back(reason); });
        });
        wait_for_lock_waiters(held.inode(), 1, pending);
        EXPECT_EQ(testing::lock_waiters(held.inode()), 1) << "the install never waited for the lock";
        EXPECT_EQ(testing::snapshot(dir.path()), before);

        held.release(holder_removes_it);
        EXPECT_EQ(outcome(pending.get()), "ok");
        EXPECT_EQ(notes, std::vector<Wait>{Wait::ForInstall});
        EXPECT_EQ(testing::snapshot(dir.path()), (Files{{"tool", {"new", 0755}}}));
    }
}

// Installs of one name at the same time each succeed, and the installed file is always one of
// them whole.
TEST(InstalledFile, ConcurrentInstallsOfOneNameTakeTurns) {
    TempDir dir;
    std::vector<std::string> artifacts;
    for (char fill = 'a'; fill < 'e'; ++fill) {
        artifacts.emplace_back(std::size_t{1} << 20, fill);
    }
    for (int round = 0; round < 5; ++round) {
        std::vector<std::future<IoResult<void>>> installs;
        for (const std::string& artifact : artifacts) {
            installs.push_back(std::async(std::launch::async, [&dir, &artifact] {
                return install_tool(dir.path(), artifact);
            }));
        }
        for (auto& install : installs) {
            EXPECT_EQ(outcome(install.get()), "ok");
        }
        const Files files = testing::snapshot(dir.path());
        ASSERT_EQ(files.size(), 1u);
        ASSERT_EQ(files.begin()->first, "tool");
        EXPECT_EQ(files.begin()->second.mode, 0755u);
        EXPECT_NE(std::find(artifacts.begin(), artifacts.end(), files.begin()->second.content), artifacts.end());
    }
}

// Installs "new" as `tool` in `directory` on a thread of its own and waits a bounded time, so an
// install that blocks on a pipe fails the test instead of hanging it. The pipe is then opened
// for reading to let the install end.
IoResult<void> install_within_deadline(const std::string& directory) {
    auto pending = std::async(std::launch::async,
                              [directory] { return install_tool(directory, "new"); });
    if (pending.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
        ADD_FAILURE() << "the install blocked";
        const int reader = ::open((directory + "/.tool.part").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        IoResult<void> result = pending.get();
        if (reader >= 0) {
            ::close(reader);
        }
        return result;
    }
    return pending.get();
}

void make_socket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(fd);
}

// Whatever stands under the temporary name, the install writes only a fresh file of its own: no
// file outside the install directory is opened, written or changed in mode, no other name of a
// file sees the new bytes, and nothing blocks.
TEST(InstalledFile, OnlyEverWritesAFreshFileOfItsOwn) {
    struct Case {
        const char* name;
        // Puts something at `bin`/.tool.part; `outside` is a directory beside `bin`.
        std::function<void(const std::string& bin, const std::string& outside)> plant;
        std::string want; // "ok" or the error's text
    };
    const Case cases[] = {
        {"symbolic link to a file outside",
         [](const std::string& bin, const std::string& outside) {
             ASSERT_EQ(::symlink((outside + "/victim").c_str(), (bin + "/.tool.part").c_str()), 0);
         },
         "ok"},
        {"relative symbolic link to a file outside",
         [](const std::string& bin, const std::string&) {
             ASSERT_EQ(::symlink("../outside/victim", (bin + "/.tool.part").c_str()), 0);
         },
         "ok"},
        {"dangling symbolic link",
         [](const std::string& bin, const std::string& outside) {
             ASSERT_EQ(::symlink((outside + "/absent").c_str(), (bin + "/.tool.part").c_str()), 0);
         },
         "ok"},
        {"hard link to the installed file",
         [](const std::string& bin, const std::string& outside) {
             // The outside name shows whether the old file was written before the rename.
             ASSERT_EQ(::link((bin + "/tool").c_str(), (outside + "/old-tool").c_str()), 0);
             ASSERT_EQ(::link((bin + "/tool").c_str(), (bin + "/.tool.part").c_str()), 0);
         },
         "ok"},
        {"hard link to a file outside",
         [](const std::string& bin, const std::string& outside) {
             ASSERT_EQ(::link((outside + "/victim").c_str(), (bin + "/.tool.part").c_str()), 0);
         },
         "ok"},
        {"named pipe",
         [](const std::string& bin, const std::string&) {
             ASSERT_EQ(::mkfifo((bin + "/.tool.part").c_str(), 0666), 0);
         },
         "ok"},
        {"unix socket", [](const std::string& bin, const std::string&) { make_socket(bin + "/.tool.part"); }, "ok"},
        {"character device",
         [](const std::string& bin, const std::string&) {
             // The same device as /dev/null; making it needs the root the tests run as.
             ASSERT_EQ(::mknod((bin + "/.tool.part").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
         },
         "ok"},
        {"directory",
         [](const std::string& bin, const std::string&) { ASSERT_EQ(::mkdir((bin + "/.tool.part").c_str(), 0755), 0); },
         "Is a directory (os error 21)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string bin = dir / "bin";
        const std::string outside = dir / "outside";
        dir.write("bin/tool", "old");
        ASSERT_EQ(::chmod((bin + "/tool").c_str(), 0755), 0);
        dir.write("outside/victim", "secret");
        ASSERT_EQ(::chmod((outside + "/victim").c_str(), 0640), 0);
        c.plant(bin, outside);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        const Files outside_before = testing::snapshot(outside);

        EXPECT_EQ(outcome(install_within_deadline(bin)), c.want);

        EXPECT_EQ(testing::snapshot(outside), outside_before);
        struct stat installed {};
        EXPECT_EQ(::lstat((bin + "/tool").c_str(), &installed), 0);
        EXPECT_TRUE(S_ISREG(installed.st_mode));
        EXPECT_EQ(installed.st_nlink, 1u);
        if (c.want == "ok") {
            // Checked first: a pipe left behind would block the snapshot's read.
            struct stat left {};
            const bool temporary_left = ::lstat((bin + "/.tool.part").c_str(), &left) == 0;
            EXPECT_FALSE(temporary_left);
            if (!temporary_left) {
                EXPECT_EQ(testing::snapshot(bin), (Files{{"tool", {"new", 0755}}}));
            }
        } else {
            EXPECT_EQ(dir.read("bin/tool"), "old");
            EXPECT_TRUE(dir.exists("bin/.tool.part"));
        }
    }
}

// Only a regular file at the lock's name serves as the lock. Anything else there, which only
// someone who may write into the directory can have put, is never opened and stops the install
// before anything is written, with an error that names the lock.
TEST(InstalledFile, NothingButARegularFileServesAsTheLock) {
    struct Case {
        const char* name;
        std::function<void(const std::string& lock, const std::string& outside)> plant;
        std::string want;
    };
    const Case cases[] = {
        {"directory", [](const std::string& lock, const std::string&) { ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0); },
         "Is a directory (os error 21)"},
        {"named pipe", [](const std::string& lock, const std::string&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
         "File exists (os error 17)"},
        {"symbolic link to a file outside",
         [](const std::string& lock, const std::string& outside) {
             ASSERT_EQ(::symlink((outside + "/victim").c_str(), lock.c_str()), 0);
         },
         "File exists (os error 17)"},
        {"dangling symbolic link",
         [](const std::string& lock, const std::string& outside) {
             ASSERT_EQ(::symlink((outside + "/absent").c_str(), lock.c_str()), 0);
         },
         "File exists (os error 17)"},
        {"a killed install's lock, taken over",
         [](const std::string& lock, const std::string&) {
             const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
             ASSERT_GE(fd, 0);
             ::close(fd);
         },
         "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string bin = dir / "bin";
        dir.write("bin/tool", "old");
        dir.write("outside/victim", "secret");
        c.plant(bin + "/.tool.lock", dir / "outside");
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        struct stat planted {};
        ASSERT_EQ(::lstat((bin + "/.tool.lock").c_str(), &planted), 0);
        const Files outside_before = testing::snapshot(dir / "outside");

        EXPECT_EQ(outcome(install_within_deadline(bin)),
                  c.want == "ok" ? c.want : "cannot take the install lock " + bin + "/.tool.lock: " + c.want);
        EXPECT_EQ(testing::snapshot(dir / "outside"), outside_before);
        if (c.want == "ok") {
            EXPECT_EQ(testing::snapshot(bin), (Files{{"tool", {"new", 0755}}}));
            continue;
        }
        // Looked at without reading, since a pipe would block the read.
        struct stat left {};
        EXPECT_EQ(::lstat((bin + "/.tool.lock").c_str(), &left), 0);
        EXPECT_EQ(left.st_ino, planted.st_ino);
        EXPECT_FALSE(dir.exists("bin/.tool.part"));
        EXPECT_EQ(dir.read("bin/tool"), "old");
    }
}

// A file of another user at the lock's name, whether this user may open it or not, is never
// opened, locked or removed: the install says once that it waits for another user's lock, looks
// again until that file has gone, and then takes a lock of its own.
TEST(InstalledFile, AnotherUsersLockIsWaitedForAndLeftAlone) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a lock of another user needs root";
    }
    if (const auto reason = testing::permission_tests_impossible()) {
        GTEST_SKIP() << *reason;
    }
    struct Case {
        const char* name;
        uid_t lock_owner;
        mode_t lock_mode;
        bool unprivileged_install; // installs as the unprivileged user instead of root
    };
    const Case cases[] = {
        {"root's lock, which the user may not open", 0, 0600, true},
        {"a user's lock that anyone may open", testing::k_unprivileged_id, 0666, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(testing::hand_to_unprivileged_user(dir.path()));
        const std::string lock = dir / ".tool.lock";
        const int planted = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(planted, 0);
        ASSERT_EQ(::fchown(planted, c.lock_owner, c.lock_owner), 0);
        ASSERT_EQ(::fchmod(planted, c.lock_mode), 0);
        struct stat planted_lock {};
        ASSERT_EQ(::fstat(planted, &planted_lock), 0);
        ::close(planted);

        int notes[2];
        ASSERT_EQ(::pipe2(notes, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(notes[0]);
            if (c.unprivileged_install && !testing::become_unprivileged_user()) {
                ::_exit(125);
            }
            const auto result = install_file(tool_in(dir.path()), "new", 0755, [&notes](Wait reason) {
                const char note = reason == Wait::ForOtherUsersLock ? 'u' : 'i';
                static_cast<void>(::write(notes[1], &note, 1));
            });
            ::_exit(result ? 0 : 1);
        }
        ::close(notes[1]);
        pollfd note{notes[0], POLLIN, 0};
        const bool noted = ::poll(&note, 1, 60'000) == 1;
        EXPECT_TRUE(noted) << "the install never said that it waits";
        char said = 0;
        EXPECT_EQ(::read(notes[0], &said, 1), noted ? 1 : 0);
        EXPECT_EQ(said, noted ? 'u' : 0);
        struct stat left {};
        EXPECT_EQ(::lstat(lock.c_str(), &left), 0);
        EXPECT_EQ(left.st_ino, planted_lock.st_ino);
        EXPECT_EQ(testing::lock_holders(planted_lock.st_ino), 0);
        EXPECT_FALSE(dir.exists(".tool.part"));
        ::unlink(lock.c_str());
        if (!noted) {
            ::kill(child, SIGKILL);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        char more[8];
        EXPECT_EQ(::read(notes[0], more, sizeof more), 0); // once, and then no more
        ::close(notes[0]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        EXPECT_EQ(testing::snapshot(dir.path()), (Files{{"tool", {"new", 0755}}}));
    }
}

// Someone who may remove other users' files from the directory takes the lock or the temporary
// file away while a large artifact goes in. The install then renames, removes and finishes no
// file but its own: it fails, saying what was taken, and the installed name keeps its old file.
TEST(InstalledFile, RenamesOnlyItsOwnFileUnderItsOwnLock) {
    struct Case {
        const char* name;
        const char* taken;       // the name taken away, once the temporary file exists
        const char* replacement; // what is put at the temporary name then, if anything
        std::string want;        // with {dir} for the directory's path
    };
    const Case cases[] = {
        {"temporary file replaced", ".tool.part", "planted", "{dir}/.tool.part was replaced while it was written"},
        {"lock removed", ".tool.lock", nullptr, "the install lock {dir}/.tool.lock was removed while it was held"},
    };
    const std::string artifact(64 << 20, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto install_old = [&dir] {
            dir.write("tool", "old");
            ASSERT_EQ(::chmod((dir / "tool").c_str(), 0755), 0);
        };
        ASSERT_NO_FATAL_FAILURE(install_old());
        std::string want = c.want;
        want.replace(want.find("{dir}"), 5, dir.path());
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
        // The install may finish before the name is taken; another run then tries again.
        bool taken = false;
        for (int attempt = 0; attempt < 10 && !taken; ++attempt) {
            auto pending = std::async(std::launch::async, [&] { return install_tool(dir.path(), artifact); });
            if (wait_for_creation(watch, ".tool.part")) {
                taken = ::rename((dir / c.taken).c_str(), (dir / "taken").c_str()) == 0;
                if (taken && c.replacement != nullptr) {
                    dir.write(c.taken, c.replacement);
                }
            }
            const IoResult<void> result = pending.get();
            if (!taken || outcome(result) == "ok") {
                EXPECT_TRUE(result.has_value()) << outcome(result);
                taken = false;
                ::unlink((dir / "taken").c_str());
                ::unlink((dir / ".tool.part").c_str());
                install_old();
                continue;
            }
            EXPECT_EQ(outcome(result), want);
        }
        ::close(watch);
        ASSERT_TRUE(taken) << "the install always ended before anything was taken";
        const Files files = testing::snapshot(dir.path());
        EXPECT_EQ(files.at("tool"), (FileState{"old", 0755}));
        if (c.replacement != nullptr) {
            // The file put in its place stays where it is, as it was; the install's own, taken
            // away unfinished or finished, is never renamed into place.
            EXPECT_EQ(files.at(c.taken).content, c.replacement);
            EXPECT_EQ(files.size(), 3u);
        } else {
            EXPECT_EQ(files.size(), 2u) << "the install's temporary file was left behind";
        }
    }
}

} // namespace
} // namespace kestrune::platform
