#include "platform/installed_file.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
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

    IoResult<void> second;
    std::thread waiting([&] { second = install_file(dir.path(), ".tool.part", "tool", "second", 0755); });
    // Give the second install time to open the held file and block on its lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
