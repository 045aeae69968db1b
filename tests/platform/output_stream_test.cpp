/*
 * Tests for DescriptorOutput, which writes what is streamed into stream() to a file descriptor
 * under either line or block buffering. Each test reads the target file back while the output is
 * still open, so the file shows what has reached the descriptor at each step. finish() sends
 * whatever is still held and reports the first failed write; /dev/full supplies a device where
 * every write fails. A non-blocking pipe with a delayed reader checks that a full pipe causes
 * waiting rather than lost bytes.
 */
#include "platform/output_stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

#include "support/temp_dir.h"

namespace kestrune::platform {
namespace {

// A file the output writes to, read back while the output is still open.
struct OutputFile {
    testing::TempDir dir;
    // The initializer runs after `dir` is built because `dir` is declared first; O_TRUNC starts
    // every case from an empty file.
    int fd = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ~OutputFile() { ::close(fd); }
    // Reads through the path, so only bytes already written to the descriptor are visible.
    std::string content() const { return dir.read("out"); }
};

TEST(DescriptorOutput, EachCompleteLineReachesTheDescriptorAtOnce) {
    OutputFile file;
    ASSERT_GE(file.fd, 0);
    DescriptorOutput out(file.fd, Buffering::Lines);
    // Line buffering sends everything up to the last newline and holds "second".
    out.stream() << "first line\nsecond";
    EXPECT_EQ(file.content(), "first line\n");
    out.stream() << " half" << '\n';
    EXPECT_EQ(file.content(), "first line\nsecond half\n");
    out.stream() << "no line feed";
    EXPECT_EQ(file.content(), "first line\nsecond half\n");
    // A flush also sends a partial line.
    out.stream() << std::flush;
    EXPECT_EQ(file.content(), "first line\nsecond half\nno line feed");
    out.stream() << " and the rest";
    const auto finished = out.finish();
    EXPECT_TRUE(finished.has_value());
    EXPECT_EQ(file.content(), "first line\nsecond half\nno line feed and the rest");
}

TEST(DescriptorOutput, BlocksAreHeldUntilFlushedFullOrFinished) {
    struct Case {
        const char* name;
        std::function<void(std::ostream&)> write;
        std::string want_before_finish;
        std::string want_after_finish;
    };
    const std::string block(k_output_block, 'x');
    const std::string larger(2 * k_output_block, 'y');
    const Case cases[] = {
        {"complete lines are held", [](std::ostream& out) { out << "first\nsecond\n"; }, "", "first\nsecond\n"},
        {"a flush sends all that is held",
         [](std::ostream& out) { out << "line\npart" << std::flush << " rest"; }, "line\npart", "line\npart rest"},
        {"a full block goes at once",
         [](std::ostream& out) {
             // Puts k_output_block + 1 characters: the first full block goes out as it fills, and
             // the last character waits for finish.
             for (std::size_t i = 0; i <= k_output_block; ++i) {
                 out.put('x');
             }
         },
         block, block + "x"},
        {"what would overfill the block sends what is held first",
         [&](std::ostream& out) { out << "held\n" << block.substr(1); }, "held\n", "held\n" + block.substr(1)},
        {"a piece larger than the block goes straight out after what is held",
         [&](std::ostream& out) { out << "held\n" << larger << "tail"; }, "held\n" + larger, "held\n" + larger + "tail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputFile file;
        ASSERT_GE(file.fd, 0);
        DescriptorOutput out(file.fd, Buffering::Blocks);
        c.write(out.stream());
        // Streams only the size on failure, so a mismatch does not print blocks of data.
        EXPECT_TRUE(file.content() == c.want_before_finish) << file.content().size();
        EXPECT_TRUE(out.finish().has_value());
        EXPECT_TRUE(file.content() == c.want_after_finish) << file.content().size();
    }
}

const Buffering k_bufferings[] = {Buffering::Lines, Buffering::Blocks};

const char* buffering_name(Buffering buffering) { return buffering == Buffering::Lines ? "lines" : "blocks"; }

TEST(DescriptorOutput, KeepsTheFirstFailedWriteAndDropsWhatFollows) {
    struct Case {
        const char* name;
        std::function<void(std::ostream&)> write; // what is written before "later\n"
    };
    const Case cases[] = {
        {"complete line", [](std::ostream& out) { out << "a line\n"; }},
        {"character by character", [](std::ostream& out) { out << 'x' << '\n'; }},
        {"flushed partial line", [](std::ostream& out) { out << "part" << std::flush; }},
        {"partial line written only at the end", [](std::ostream& out) { out << "part"; }},
        {"more than a block", [](std::ostream& out) { out << std::string(k_output_block + 1, 'x'); }},
    };
    for (const Buffering buffering : k_bufferings) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(buffering_name(buffering)) + ": " + c.name);
            // Every write to /dev/full fails with ENOSPC, error 28.
            const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            ASSERT_GE(full, 0);
            {
                DescriptorOutput out(full, buffering);
                c.write(out.stream());
                out.stream() << "later\n";
                const auto finished = out.finish();
                ASSERT_FALSE(finished.has_value());
                EXPECT_EQ(finished.error().text(), "No space left on device (os error 28)");
                // Asked again, the same first failure.
                const auto again = out.finish();
                ASSERT_FALSE(again.has_value());
                EXPECT_EQ(again.error().code(), 28);
            }
            ::close(full);
        }
    }
}

TEST(DescriptorOutput, WaitsForRoomInANonBlockingPipe) {
    for (const Buffering buffering : k_bufferings) {
        SCOPED_TRACE(buffering_name(buffering));
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        // With O_NONBLOCK a write to a full pipe fails with EAGAIN, which the output must wait out
        // instead of reporting it as an error.
        ASSERT_EQ(::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
        const std::string line = std::string(999, 'x') + "\n";
        std::string received;
        // The reader starts only once the pipe is full, so the writer finds it so at least once.
        std::thread reader([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            char buffer[4096];
            for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
                received.append(buffer, static_cast<std::size_t>(got));
            }
        });
        {
            DescriptorOutput out(ends[1], buffering);
            // 300 lines of 1000 bytes make 300000 bytes, far more than the 64 KiB default capacity
            // of a Linux pipe.
            for (int i = 0; i < 300; ++i) {
                out.stream() << line;
            }
            EXPECT_TRUE(out.finish().has_value());
        }
        ::close(ends[1]);
        reader.join();
        ::close(ends[0]);
        EXPECT_EQ(received.size(), 300 * line.size());
    }
}

TEST(DescriptorOutput, NothingWrittenIsASuccess) {
    for (const Buffering buffering : k_bufferings) {
        SCOPED_TRACE(buffering_name(buffering));
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        {
            DescriptorOutput out(full, buffering);
            // With nothing streamed, finish is expected to succeed even on /dev/full.
            EXPECT_TRUE(out.finish().has_value());
        }
        ::close(full);
    }
}

} // namespace
} // namespace kestrune::platform
