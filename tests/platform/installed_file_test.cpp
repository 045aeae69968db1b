#include "platform/installed_file.h"

#include <algorithm>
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
#include <unistd.h>
#include <vector>

#include "platform/fs.h"
#include "support/release_fixture.h"
#include "support/temp_dir.h"

namespace kestrune::platform {
namespace {

using testing::FileState;
using testing::TempDir;
using Files = std::map<std::string, FileState>;

std::string outcome(const IoResult<void>& result) { return result ? "ok" : result.error().text(); }

// Whether /proc/locks shows a lock request of any kind blocked on the file with inode `inode`:
// a line "N: -> TYPE ... pid MAJOR:MINOR:INODE start end".
bool lock_waiter_on(ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string field;
        fields >> field; // the lock's number
        if (!(fields >> field) || field != "->") {
            continue;
        }
        while (fields >> field) {
            const std::size_t colon = field.rfind(':');
            if (std::count(field.begin(), field.end(), ':') == 2 && field.substr(colon + 1) == std::to_string(inode)) {
                return true;
            }
        }
    }
    return false;
}

TEST(InstalledFile, ModeIsExactWhateverTheUmaskAndALeftoverIsReplaced) {
    for (const mode_t mask : {mode_t{077}, mode_t{0}, mode_t{0777}}) {
        SCOPED_TRACE(mask);
        TempDir dir;
        dir.write(".tool.part", std::string(1000, 'x')); // longer than what is written now
        const mode_t previous = ::umask(mask);
        const auto result = install_file(dir.path(), ".tool.part", "tool", "new", 0755);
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
            result = install_file(dir / c.directory, ".tool.part", "tool", "new", 0755);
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

    EXPECT_EQ(outcome(install_file(dir.path(), ".tool.part", "tool", "verified", 0755)), "ok");
    EXPECT_EQ(::pwrite(earlier, "rewritten", 9, 0), 9);
    ::close(earlier);
    EXPECT_EQ(testing::snapshot(dir.path()), (Files{{"tool", {"verified", 0755}}}));
}

// Watches the directory and looks at the temporary file the moment it appears, while a large
// artifact is still going in: under a umask that takes nothing away, nobody but its owner may
// open it for writing until it is complete.
TEST(InstalledFile, OnlyItsOwnerMayWriteTheTemporaryFileWhileItIsWritten) {
    TempDir dir;
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
    const std::string artifact(64 << 20, 'x');
    const mode_t previous = ::umask(0);
    std::vector<mode_t> seen;
    // The file may come and go before it is looked at; another run then tries again.
    for (int attempt = 0; attempt < 10 && seen.empty(); ++attempt) {
        auto pending = std::async(std::launch::async, [&] {
            return install_file(dir.path(), ".tool.part", "tool", artifact, 0755);
        });
        pollfd event{watch, POLLIN, 0};
        if (::poll(&event, 1, 20'000) == 1) {
            struct stat info {};
            if (::lstat((dir / ".tool.part").c_str(), &info) == 0) {
                seen.push_back(info.st_mode & 07777);
            }
            char drained[4096];
            while (::read(watch, drained, sizeof drained) < 0 && errno == EINTR) {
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

// An install waits for the lock on its directory before it touches anything in it.
TEST(InstalledFile, AnInstallWaitsForTheDirectoryLock) {
    TempDir dir;
    dir.write(".tool.part", "leftover");
    const Files before = testing::snapshot(dir.path());
    const int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    struct stat held_directory {};
    ASSERT_EQ(::fstat(held, &held_directory), 0);

    auto pending =
        std::async(std::launch::async, [&] { return install_file(dir.path(), ".tool.part", "tool", "new", 0755); });
    // The deadline only keeps a broken install from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!lock_waiter_on(held_directory.st_ino) &&
           pending.wait_for(std::chrono::milliseconds(1)) == std::future_status::timeout &&
           std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_TRUE(lock_waiter_on(held_directory.st_ino)) << "the install never waited for the lock";
    EXPECT_EQ(testing::snapshot(dir.path()), before);
    ::close(held);

    EXPECT_EQ(outcome(pending.get()), "ok");
    EXPECT_EQ(testing::snapshot(dir.path()), (Files{{"tool", {"new", 0755}}}));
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
                return install_file(dir.path(), ".tool.part", "tool", artifact, 0755);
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
                              [directory] { return install_file(directory, ".tool.part", "tool", "new", 0755); });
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

} // namespace
} // namespace kestrune::platform
