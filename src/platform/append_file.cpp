#include "platform/append_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/descriptor.h"

namespace kestrune::platform {

IoResult<AppendFile> AppendFile::open(const std::string& path, mode_t mode) {
    TRY_ASSIGN(const char* name, system_path(path));
    int fd = -1;
    do {
        fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return Unexpected{IoError::last()};
    }
    return AppendFile(fd);
}

Expected<void, AppendFile::WriteFailure> AppendFile::write(std::string_view bytes) {
    std::size_t written = 0;
    if (auto result = write_all(m_fd.get(), bytes, &written); !result) {
        return Unexpected{WriteFailure{std::move(result).error(), written}};
    }
    return {};
}

} // namespace kestrune::platform
