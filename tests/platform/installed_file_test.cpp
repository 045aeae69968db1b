#include "platform/installed_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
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

} // namespace
} // namespace kestrune::platform
