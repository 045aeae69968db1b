#include "platform/installed_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/descriptor.h"
#include "formats/text.h"

namespace kestrune::platform {
namespace {

// Retries a system call that a signal interrupted.
template <class Call>
int retrying(Call call) {
    int result = 0;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

bool locking_unsupported(int error) { return error == EOPNOTSUPP || error == ENOLCK || error == EINVAL; }

// Opens the temporary file and holds its lock. Without truncating first: the file may be another
// install's, still being written, until the lock is ours. Once it is, the file must still be the
// one under that name; an install that held the lock before may have renamed it into place
// meanwhile, and writing to it then would change the installed file in place.
IoResult<void> open_locked(const char* path, FileDescriptor& file) {
    for (;;) {
        file.reset(retrying([path] { return ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666); }));
        if (file.get() < 0) {
            return formats::Unexpected{IoError::last()};
        }
        const int fd = file.get();
        if (retrying([fd] { return ::flock(fd, LOCK_EX); }) != 0) {
            if (locking_unsupported(errno)) {
                // A file system without locks still installs; only concurrent installs of one
                // name lose their turn-taking there.
                return {};
            }
            return formats::Unexpected{IoError::last()};
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) != 0) {
            return formats::Unexpected{IoError::last()};
        }
        if (::stat(path, &named) == 0) {
            if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                return {};
            }
        } else if (errno != ENOENT) {
            return formats::Unexpected{IoError::last()};
        }
    }
}

// Makes the rename durable. A directory that cannot be opened for reading cannot be flushed,
// and the new file is already in place, so only a failed flush itself is reported; EINVAL means
// the file system has nothing to flush.
IoResult<void> sync_directory(const std::string& directory) {
    TRY_ASSIGN(const char* path, system_path(directory.empty() ? std::string(".") : directory));
    const FileDescriptor dir(retrying([path] { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (dir.get() < 0) {
        return {};
    }
    if (::fsync(dir.get()) != 0 && errno != EINVAL) {
        return formats::Unexpected{IoError::last()};
    }
    return {};
}

} // namespace

IoResult<void> install_file(const std::string& directory, const std::string& temporary_name,
                            const std::string& name, std::string_view bytes, mode_t mode) {
    const std::string temporary = formats::join_path(directory, temporary_name);
    const std::string target = formats::join_path(directory, name);
    TRY_ASSIGN(const char* temporary_path, system_path(temporary));
    TRY_ASSIGN(const char* target_path, system_path(target));

    FileDescriptor file;
    TRY(open_locked(temporary_path, file));
    const int fd = file.get();
    if (retrying([fd] { return ::ftruncate(fd, 0); }) != 0) {
        return formats::Unexpected{IoError::last()};
    }
    TRY(write_all(fd, bytes));
    // Exactly `mode`: the umask applied when the file was created plays no part.
    if (::fchmod(fd, mode) != 0) {
        return formats::Unexpected{IoError::last()};
    }
    // The content must be on disk before the name points at it, or a crash could leave a
    // truncated executable under the installed name.
    if (retrying([fd] { return ::fsync(fd); }) != 0) {
        return formats::Unexpected{IoError::last()};
    }
    if (::rename(temporary_path, target_path) != 0) {
        return formats::Unexpected{IoError::last()};
    }
    // The lock is held until the rename is durable, so the next install finds a fresh file.
    return sync_directory(directory);
}

} // namespace kestrune::platform
