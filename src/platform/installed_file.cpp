#include "platform/installed_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/text.h"
#include "platform/descriptor.h"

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

// A file we may write through: regular, so opening and writing it cannot block or reach a device,
// and with no second name that would see the bytes before the rename.
bool is_own_file(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_nlink == 1; }

// Opens the temporary file, as a regular file of ours, and holds its lock.
//
// Whatever else stands at the name (a symbolic link, a pipe, a socket, a device, a second name of
// some other file) is removed unopened and a fresh file created in its place, so the bytes never
// reach any file but our own. A directory is left alone and fails the install.
//
// How removal and the lock fit together: an install writes only a file that it holds locked and
// that is, at that moment, still under the name, regular and without a second name. So the file
// of an install in progress always looks like our own, and whatever does not was never anyone's
// to write; removing it cannot pull the file from under another install. A waiting install that
// then finds the name no longer leads to the file it locked starts over, as it does after the
// holder renamed that file into place.
IoResult<void> open_locked(const char* path, FileDescriptor& file) {
    for (;;) {
        struct stat entry {};
        if (::lstat(path, &entry) == 0 && !is_own_file(entry)) {
            if (S_ISDIR(entry.st_mode)) {
                return Unexpected{IoError::from_errno(EISDIR)};
            }
            if (::unlink(path) != 0 && errno != ENOENT) {
                return Unexpected{IoError::last()};
            }
        }
        // Should something else take the name meanwhile, these flags keep the open from following
        // a link, waiting for a pipe's reader or taking a terminal.
        file.reset(retrying([path] {
            return ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        }));
        if (file.get() < 0) {
            return Unexpected{IoError::last()};
        }
        const int fd = file.get();
        // A file system without locks still installs; only concurrent installs of one name lose
        // their turn-taking there.
        if (retrying([fd] { return ::flock(fd, LOCK_EX); }) != 0 && !locking_unsupported(errno)) {
            return Unexpected{IoError::last()};
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) != 0) {
            return Unexpected{IoError::last()};
        }
        if (::lstat(path, &named) != 0) {
            if (errno != ENOENT) {
                return Unexpected{IoError::last()};
            }
            continue;
        }
        if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
            continue;
        }
        if (is_own_file(held)) {
            return {};
        }
        // It changed after it was looked at; it is ours to remove now that its lock is held.
        if (::unlink(path) != 0 && errno != ENOENT) {
            return Unexpected{IoError::last()};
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
        return Unexpected{IoError::last()};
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
        return Unexpected{IoError::last()};
    }
    TRY(write_all(fd, bytes));
    // Exactly `mode`: the umask applied when the file was created plays no part.
    if (::fchmod(fd, mode) != 0) {
        return Unexpected{IoError::last()};
    }
    // The content must be on disk before the name points at it, or a crash could leave a
    // truncated executable under the installed name.
    if (retrying([fd] { return ::fsync(fd); }) != 0) {
        return Unexpected{IoError::last()};
    }
    if (::rename(temporary_path, target_path) != 0) {
        return Unexpected{IoError::last()};
    }
    // The lock is held until the rename is durable, so the next install finds a fresh file.
    return sync_directory(directory);
}

} // namespace kestrune::platform
