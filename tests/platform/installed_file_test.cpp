#include "platform/installed_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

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

TEST(InstalledFile, ModeIsExactWhateverTheUmaskAndALeftoverIsTruncated) {
    TempDir dir;
    dir.write(".tool.part", std::string(1000, 'x')); // longer than what is written now
    const mode_t previous = ::umask(077);
    const auto result = install_file(dir.path(), ".tool.part", "tool", "new", 0755);
    ::umask(previous);
    EXPECT_EQ(outcome(result), "ok");
    EXPECT_EQ(testing::snapshot(dir.path()), (Files{{"tool", {"new", 0755}}}));
}

TEST(InstalledFile, FailuresLeaveTheTemporaryFileBehind) {
    TempDir dir;
    ASSERT_TRUE(create_directories(dir / "tool").has_value());
    EXPECT_EQ(outcome(install_file(dir.path(), ".tool.part", "tool", "new", 0755)), "Is a directory (os error 21)");
    EXPECT_EQ(testing::snapshot(dir.path()),
              (Files{{".tool.part", {"new", 0755}}, {"tool/", {"", testing::mode_of(dir / "tool")}}}));

    EXPECT_EQ(outcome(install_file(dir / "missing", ".tool.part", "tool", "new", 0755)),
              "No such file or directory (os error 2)");
    ASSERT_TRUE(create_directories(dir / ".x.part").has_value());
    EXPECT_EQ(outcome(install_file(dir.path(), ".x.part", "x", "new", 0755)), "Is a directory (os error 21)");
}

// An install that waited for the temporary file's lock while the holder renamed that file into
// place must not write into the installed file; it starts over on a fresh temporary file.
TEST(InstalledFile, AWaitingInstallNeverWritesIntoTheFileRenamedBeforeIt) {
    TempDir dir;
    const std::string temporary = dir / ".tool.part";
    const int held = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ASSERT_EQ(::write(held, "first", 5), 5);

    struct stat held_file {};
    ASSERT_EQ(::fstat(held, &held_file), 0);

    IoResult<void> second;
    std::atomic<bool> second_returned = false;
    std::thread waiting([&] {
        second = install_file(dir.path(), ".tool.part", "tool", "second", 0755);
        second_returned = true;
    });
    // The rename must come while the second install waits for the held file's lock, so wait
    // until the kernel lists that waiter; the deadline only keeps a broken install from
    // hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!lock_waiter_on(held_file.st_ino) && !second_returned && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(lock_waiter_on(held_file.st_ino)) << "the second install never waited for the lock";
    ASSERT_EQ(::rename(temporary.c_str(), (dir / "tool").c_str()), 0);
    ASSERT_EQ(::link((dir / "tool").c_str(), (dir / "first").c_str()), 0);
    ::close(held);
    waiting.join();

    EXPECT_EQ(outcome(second), "ok");
    EXPECT_EQ(dir.read("tool"), "second");
    EXPECT_EQ(dir.read("first"), "first");
    EXPECT_FALSE(dir.exists(".tool.part"));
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
