/*
 * Tests for MappedBuffer and read_file_into, driven mostly by tables of cases run under
 * SCOPED_TRACE. The MappedBuffer tests append patterned pieces and compare the whole view with the
 * concatenation of those pieces. They also watch whether the data pointer moves, fill spare room
 * in place through spare() and commit(), and expect a failed reserve to report "out of memory"
 * while keeping the held bytes. Huge-page backing is checked by reading /proc/self/smaps for the
 * mapping that holds the data. The read_file_into tests feed regular files and a pipe filled by a
 * writer thread, and check the buffer, the pieces passed to the callback and the exact error
 * texts.
 */
#include "platform/mapped_buffer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <limits>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace kestrune::platform {
namespace {

// Sizes below are written in mebibytes; 2 * k_mib is the rounding unit that the capacity check in
// ReadFileInto assumes.
constexpr std::size_t k_mib = 1024 * 1024;

// `size` bytes of a pattern that differs for each `seed`.
std::string patterned(std::size_t size, unsigned seed = 1) {
    // XOR with the seed keeps the base pattern's length but changes its bytes; seed 0 leaves it
    // unchanged, and seed 1 flips the lowest bit of every byte.
    std::string bytes = testing::patterned_bytes(size);
    for (char& byte : bytes) {
        byte = static_cast<char>(byte ^ seed);
    }
    return bytes;
}

TEST(MappedBuffer, HoldsWhatIsAppendedAndGrowsWithoutLosingIt) {
    struct Case {
        const char* name;
        std::size_t reserved; // 0: nothing reserved
        std::vector<std::size_t> pieces;
        // When true, the data pointer seen after the first append must stay the same through every
        // later append.
        bool fits; // the reserved room takes every piece, so the bytes never move
    };
    const Case cases[] = {
        {"nothing", 0, {}, true},
        {"empty pieces", 0, {0, 0}, true},
        {"small pieces across several growths", 0, {1, 4096, 3 * k_mib, 5 * k_mib + 7, 1}, false},
        {"one piece larger than the first growth", 0, {9 * k_mib + 1}, true},
        {"exactly the reserved size", 3 * k_mib + 5, {k_mib, 2 * k_mib, 5}, true},
        {"within the room rounded up", 3 * k_mib + 5, {4 * k_mib}, true},
        {"beyond the reserved size", k_mib, {k_mib, 1, 4 * k_mib}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MappedBuffer buffer;
        if (c.reserved > 0) {
            ASSERT_TRUE(buffer.reserve(c.reserved).has_value());
            EXPECT_GE(buffer.capacity(), c.reserved);
        }
        // Captured after the first append, so a single large piece counts as fitting however the
        // buffer first mapped it.
        const char* first = nullptr;
        bool moved = false;
        std::string want;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            // Each piece gets its index as seed, so a piece landing at the wrong offset shows up
            // as a mismatch.
            const std::string piece = patterned(c.pieces[i], static_cast<unsigned>(i));
            ASSERT_TRUE(buffer.append(piece).has_value());
            want += piece;
            if (first == nullptr) {
                first = buffer.view().data();
            }
            moved = moved || buffer.view().data() != first;
        }
        EXPECT_EQ(buffer.size(), want.size());
        EXPECT_GE(buffer.capacity(), want.size());
        EXPECT_TRUE(buffer.view() == want);
        if (c.fits) {
            EXPECT_FALSE(moved);
        }

        // A moved-from buffer is expected to be left empty and holding no mapping.
        MappedBuffer taken = std::move(buffer);
        EXPECT_TRUE(taken.view() == want);
        EXPECT_EQ(buffer.size(), 0u);
        EXPECT_EQ(buffer.capacity(), 0u);
    }
}

TEST(MappedBuffer, SpareRoomIsFilledInPlace) {
    MappedBuffer buffer;
    ASSERT_TRUE(buffer.append("head").has_value());
    auto room = buffer.spare();
    ASSERT_TRUE(room.has_value());
    // The spare room is everything past the 4 bytes of "head" up to the current capacity.
    ASSERT_EQ(room->size(), buffer.capacity() - 4);
    const std::string rest = patterned(room->size());
    std::copy(rest.begin(), rest.end(), room->begin());
    // commit(n) marks n bytes of the spare room as held; here that fills the buffer exactly.
    buffer.commit(rest.size());
    EXPECT_EQ(buffer.size(), buffer.capacity());

    // A full buffer grows for more room, keeping what it holds.
    room = buffer.spare();
    ASSERT_TRUE(room.has_value());
    EXPECT_GT(room->size(), 0u);
    (*room)[0] = '!';
    buffer.commit(1);
    EXPECT_TRUE(buffer.view() == "head" + rest + "!");
}

TEST(MappedBuffer, MemoryThatCannotBeHadIsOutOfMemoryAndKeepsTheBytes) {
    struct Case {
        const char* name;
        std::string held; // empty: nothing mapped yet
        std::size_t capacity;
    };
    const Case cases[] = {
        {"a new buffer, more than the address space", "", std::size_t{1} << 62},
        {"growing, more than the address space", "kept", std::size_t{1} << 62},
        {"a size that cannot be rounded up", "kept", std::numeric_limits<std::size_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MappedBuffer buffer;
        ASSERT_TRUE(buffer.append(c.held).has_value());
        const auto reserved = buffer.reserve(c.capacity);
        ASSERT_FALSE(reserved.has_value());
        // Code 0 marks a failure that carries no operating-system error number, unlike the "os
        // error N" texts of read_file_into.
        EXPECT_EQ(reserved.error().code(), 0);
        EXPECT_EQ(reserved.error().text(), "out of memory");
        EXPECT_EQ(buffer.view(), c.held);
        // The embedded NULs check that appending after a failure copies by length, not up to a
        // terminator.
        const auto appended = buffer.append(std::string(3, '\0') + "!");
        ASSERT_TRUE(appended.has_value());
        EXPECT_EQ(buffer.view(), c.held + std::string(3, '\0') + "!");
    }
}

// The kernel's answer for the mapping holding `address`: whether it may be backed by huge pages.
std::optional<bool> huge_page_eligible(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream range(line);
        // Only a mapping header parses as hex, dash, hex; the dash check rejects field lines such
        // as "AnonHugePages:" whose leading hex letter would otherwise parse as a begin address.
        if (range >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = begin <= wanted && wanted < end;
        } else if (inside && line.starts_with("THPeligible:")) {
            // The THPeligible line after the matching header gives 1 or 0; nullopt means no
            // mapping held the address or the kernel prints no such field.
            return line.find('1') != std::string::npos;
        }
    }
    return std::nullopt;
}

TEST(MappedBuffer, MemoryIsInHugePagesWhereTheKernelOffersThem) {
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string enabled;
    std::getline(setting, enabled);
    // The active mode is the bracketed word; an empty line means the setting file could not be
    // read.
    if (enabled.empty() || enabled.find("[never]") != std::string::npos) {
        GTEST_SKIP() << "this kernel offers no transparent huge pages";
    }
    struct Case {
        const char* name;
        std::size_t reserved;
        std::size_t appended;
    };
    const Case cases[] = {
        {"reserved for a known length", 5 * k_mib, 5 * k_mib},
        {"grown by appending", 0, 9 * k_mib + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MappedBuffer buffer;
        ASSERT_TRUE(buffer.reserve(c.reserved).has_value());
        ASSERT_TRUE(buffer.append(patterned(c.appended)).has_value());
        // A nullopt from huge_page_eligible also fails this comparison.
        EXPECT_EQ(huge_page_eligible(buffer.view().data()), true);
    }
}

// A pipe that a thread fills with `content` and then closes, read through a path of its own.
class PipeFeeder {
public:
    explicit PipeFeeder(const std::string& content) {
        if (::pipe(m_ends) != 0) {
            throw std::runtime_error("no pipe");
        }
        // The writer captures `content` by reference, so the string must outlive the feeder; the
        // destructor's join guarantees the thread is done with it.
        m_writer = std::thread([&content, fd = m_ends[1]] {
            // A reader that stopped early must end the writing, not the test.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            // With SIGPIPE blocked in this thread only, a write after the reader closed returns an
            // error (EPIPE) instead of killing the process, and the loop below stops.
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            std::size_t done = 0;
            while (done < content.size()) {
                const ssize_t count = ::write(fd, content.data() + done, content.size() - done);
                if (count <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(count);
            }
            ::close(fd);
        });
    }
    PipeFeeder(const PipeFeeder&) = delete;
    PipeFeeder& operator=(const PipeFeeder&) = delete;
    // Closing the read end first makes a writer blocked on a full pipe fail and exit, so the join
    // cannot hang.
    ~PipeFeeder() {
        ::close(m_ends[0]);
        m_writer.join();
    }

    // Opening /dev/fd/N gives read_file_into the pipe's read end under an ordinary path, with no
    // file size to size the room from.
    std::string path() const { return "/dev/fd/" + std::to_string(m_ends[0]); }

private:
    int m_ends[2] = {-1, -1};
    std::thread m_writer;
};

TEST(ReadFileInto, ReadsEveryByteAndShowsEachPieceAsItArrives) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        std::size_t size;
        bool through_pipe; // no size known in advance
    };
    const Case cases[] = {
        {"empty", 0, false},
        {"one byte", 1, false},
        {"exactly the first room", 2 * k_mib, false},
        {"larger than a piece, odd size", 3 * k_mib + 5, false},
        {"from a pipe", 5 * k_mib + 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = patterned(c.size);
        std::string path = dir / "artifact";
        std::optional<PipeFeeder> feeder;
        if (c.through_pipe) {
            feeder.emplace(content);
            path = feeder->path();
        } else {
            dir.write("artifact", content);
        }

        MappedBuffer buffer;
        std::string seen;
        const auto read = read_file_into(path, buffer, [&seen](std::string_view piece) { seen.append(piece); });
        // Joins the writer before checking, whatever read_file_into returned.
        feeder.reset();
        ASSERT_TRUE(read.has_value()) << read.error().text();
        EXPECT_TRUE(buffer.view() == content);
        EXPECT_TRUE(seen == content);
        if (!c.through_pipe) {
            // The file's own size made the room; reaching its end grew nothing.
            EXPECT_EQ(buffer.capacity(), (c.size + 2 * k_mib - 1) / (2 * k_mib) * (2 * k_mib));
        }
    }
}

TEST(ReadFileInto, FailuresAreTheSystemsOwn) {
    testing::TempDir dir;
    dir.write("directory/file", "x");
    struct Case {
        const char* name;
        std::string path;
        std::string want;
    };
    const Case cases[] = {
        {"missing", dir / "missing", "No such file or directory (os error 2)"},
        {"a directory", dir / "directory", "Is a directory (os error 21)"},
        {"a NUL in the name", std::string("a\0b", 3), "file name contained an unexpected NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MappedBuffer buffer;
        const auto read = read_file_into(c.path, buffer, [](std::string_view) {});
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().text(), c.want);
    }
}

} // namespace
} // namespace kestrune::platform
