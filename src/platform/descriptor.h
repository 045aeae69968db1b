#pragma once

#include <cerrno>
#include <cstddef>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "formats/expected.h"
#include "platform/io_error.h"

#include <unistd.h>

namespace kestrune::platform {

// An open file descriptor, closed when the object goes away.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return m_fd; }

    // Closes the descriptor held so far, if any, and holds `fd` instead.
    void reset(int fd = -1);

    // Closes now, so that a failure the system reports only at close is not lost.
    Expected<void, IoError> close();

private:
    int m_fd;
};

// The path as a C string for a system call; an embedded NUL would silently cut it short.
Expected<const char*, IoError> system_path(const std::string& path);

// Writes all of `bytes`, retrying after signals. A large write goes out in pieces, except to a
// descriptor that appends, and to a file the disk is asked to start on what is written as it goes.
// When `written` is given it tells how many bytes reached the file, also on failure.
Expected<void, IoError> write_all(int fd, std::string_view bytes, std::size_t* written = nullptr);

// Reads what `fd` has, at most `buffer`'s size, retrying after signals; 0 at its end.
Expected<std::size_t, IoError> read_some(int fd, std::span<char> buffer);

// Reads `fd` to its end through `buffer`, handing each chunk read to `sink`, and retries after
// signals. A sink that runs out of memory ends the read with IoError::out_of_memory().
template <class Sink>
Expected<void, IoError> read_to_end(int fd, std::span<char> buffer, Sink&& sink) {
    for (;;) {
        TRY_ASSIGN(const std::size_t got, read_some(fd, buffer));
        if (got == 0) {
            return {};
        }
        // A sink that keeps the whole content may outgrow the memory at hand; that is a failure
        // of this read, reported like any other, not a fault of the tool.
        try {
            sink(std::string_view(buffer.data(), got));
        } catch (const std::bad_alloc&) {
            return Unexpected{IoError::out_of_memory()};
        }
    }
}

} // namespace kestrune::platform
