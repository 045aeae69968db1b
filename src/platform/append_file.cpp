#include "platform/append_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kestrune::platform {

IoResult<AppendFile> AppendFile::open(const std::string& path, mode_t mode) {
    // Paths reach the system as C strings, so an embedded NUL would silently cut them short.
    if (path.find('\0') != std::string::npos) {
        return Unexpected{IoError::described("file name contained an unexpected NUL byte")};
    }
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return Unexpected{IoError::last()};
    }
    return AppendFile(fd);
}

AppendFile::~AppendFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

Expected<void, AppendFile::WriteFailure> AppendFile::write(std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(m_fd, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Unexpected{WriteFailure{IoError::last(), written}};
        }
        written += static_cast<std::size_t>(count);
    }
    return {};
}

} // namespace kestrune::platform
