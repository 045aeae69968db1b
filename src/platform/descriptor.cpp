#include "platform/descriptor.h"

#include <cerrno>
#include <unistd.h>

namespace kestrune::platform {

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
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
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
    }
    if (written != nullptr) {
        *written = done;
    }
    return {};
}

} // namespace kestrune::platform
