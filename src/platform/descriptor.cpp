#include "platform/descriptor.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kestrune::platform {
namespace {

// How much of a large write one system call takes.
constexpr std::size_t k_write_piece_bytes = 128 * 1024;

// How much of a large write to a file goes to the disk at a time while the rest is written.
constexpr std::size_t k_flush_stretch_bytes = 8 * 1024 * 1024;

} // namespace

void FileDescriptor::reset(int fd) {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

Expected<void, IoError> FileDescriptor::close() {
    const int fd = m_fd;
    m_fd = -1;
    // Linux releases the descriptor even when close fails, so it is never retried.
    if (::close(fd) != 0 && errno != EINTR) {
        return Unexpected{IoError::last()};
    }
    return {};
}

Expected<const char*, IoError> system_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        return Unexpected{IoError::described("file name contained an unexpected NUL byte")};
    }
    return path.c_str();
}

Expected<std::size_t, IoError> read_some(int fd, std::span<char> buffer) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return Unexpected{IoError::last()};
        }
    }
}

Expected<void, IoError> write_all(int fd, std::string_view bytes, std::size_t* written) {
    // A large write goes out in pieces. The kernel sizes the page-cache memory it takes for a
    // file by the write, and one write of hundreds of mebibytes asks for it in huge blocks, which
    // a virtual machine that hands free huge blocks back to its host must fault in again page by
    // page: measured up to ten times slower than the same bytes in pieces. An append stays one
    // call, so that a record lands whole between the records of other writers.
    std::size_t piece = bytes.size();
    off_t start = -1; // where the bytes go in a file that has positions; -1 for a pipe or socket
    if (bytes.size() > k_write_piece_bytes && (::fcntl(fd, F_GETFL) & O_APPEND) == 0) {
        piece = k_write_piece_bytes;
        start = ::lseek(fd, 0, SEEK_CUR);
    }
    std::size_t done = 0;
    std::size_t flushing = 0; // how much of the write the disk has been asked to take so far
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + done, std::min(piece, bytes.size() - done));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            const IoError error = IoError::last();
            if (written != nullptr) {
                *written = done;
            }
            return Unexpected{error};
        }
        done += static_cast<std::size_t>(count);
        if (start >= 0 && done - flushing >= k_flush_stretch_bytes) {
            // The disk starts on what is written while the rest is still copied, so a flush
            // that follows finds most of it done. Only a request: a failure changes nothing.
            ::sync_file_range(fd, start + static_cast<off_t>(flushing), static_cast<off_t>(done - flushing),
                              SYNC_FILE_RANGE_WRITE);
            flushing = done;
        }
    }
    if (written != nullptr) {
        *written = done;
    }
    return {};
}

} // namespace kestrune::platform
