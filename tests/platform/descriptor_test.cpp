#include "platform/descriptor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <new>

#include "support/temp_dir.h"

namespace kestrune::platform {
namespace {

TEST(ReadToEnd, HandsOverEveryChunkInOrder) {
    testing::TempDir dir;
    const std::string content(200'000, 'x');
    dir.write("file", content + "end");
    FileDescriptor fd(::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    char buffer[4096];
    std::string seen;
    const auto read = read_to_end(fd.get(), buffer, [&seen](std::string_view chunk) { seen.append(chunk); });
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(seen, content + "end");
}

TEST(ReadToEnd, SinkOutOfMemoryIsAnIoError) {
    testing::TempDir dir;
    dir.write("file", "some bytes");
    FileDescriptor fd(::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    char buffer[4096];
    const auto read = read_to_end(fd.get(), buffer, [](std::string_view) { throw std::bad_alloc(); });
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().code(), 0);
    EXPECT_EQ(read.error().text(), "out of memory");
}

} // namespace
} // namespace kestrune::platform
