#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "formats/expected.h"
#include "platform/descriptor.h"
#include "platform/fs.h"
#include "platform/io_error.h"

namespace kestrune::platform {

// A file opened for appending: every write lands at the end of the file as it is at that
// moment, whatever other writers did before. Closed when the object goes away.
class AppendFile {
public:
    // Why a write stopped, and how many of its bytes had reached the file by then.
    struct WriteFailure {
        IoError error;
        std::size_t written = 0;
    };

    // Opens `path` for appending, creating it with `mode` (before the umask) when missing.
    static IoResult<AppendFile> open(const std::string& path, mode_t mode = 0666);


    // Writes all of `bytes`, in one system call when the system allows.
    Expected<void, WriteFailure> write(std::string_view bytes);

private:
    explicit AppendFile(int fd) : m_fd(fd) {}

    FileDescriptor m_fd;
};

} // namespace kestrune::platform
