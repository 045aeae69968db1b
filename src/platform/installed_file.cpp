#include "platform/installed_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/descriptor.h"

namespace kestrune::platform {
namespace {

// Only the owner may read or write the temporary file while its bytes go in.
constexpr mode_t k_private_mode = 0600;

// How often the temporary name is cleared and created again when something else keeps taking it
// in between.
constexpr int k_create_attempts = 8;

// Retries a system call that a signal interrupted.
template <class Call>
int retrying(Call call) {
    int result = 0;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// The answers of a file system that keeps no locks. NFS emulates flock with a byte-range lock,
// which it grants exclusively only on a descriptor open for writing, and a directory never is.
bool locking_unsupported(int error) {
    return error == EOPNOTSUPP || error == ENOLCK || error == EINVAL || error == EBADF;
}

// Opens the install directory and holds an exclusive lock on it, so that installs into it take
// turns: each one clears the temporary name, which must never pull the file of another install
// in progress from under it. The directory is locked because it is never written through and
// stays the same object from one install to the next, unlike any file in it. A file system
// without locks still installs; only concurrent installs lose their turn-taking there.
IoResult<FileDescriptor> lock_directory(const char* path) {
    FileDescriptor dir(retrying([path] { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (dir.get() < 0) {
        return Unexpected{IoError::last()};
    }
    const int fd = dir.get();
    if (retrying([fd] { return ::flock(fd, LOCK_EX); }) != 0 && !locking_unsupported(errno)) {
        return Unexpected{IoError::last()};
    }
    return dir;
}

// Creates `name` in `dir` as a new, empty file of this process that only its owner may open.
//
// Whatever stood at the name before (a leftover of an earlier run, someone else's file, a link,
// a pipe, a socket, a device) is removed without being opened, so no descriptor that anyone
// opened before can reach the bytes written now, and the file belongs to whoever runs the
// install. A directory there is left alone and fails the install.
IoResult<FileDescriptor> create_fresh(int dir, const char* name) {
    for (int attempt = 0; attempt < k_create_attempts; ++attempt) {
        if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) {
            const int error = errno;
            // A directory of another user's in a sticky directory answers EPERM before EISDIR.
            struct stat entry {};
            if (::fstatat(dir, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(entry.st_mode)) {
                return Unexpected{IoError::from_errno(EISDIR)};
            }
            return Unexpected{IoError::from_errno(error)};
        }
        FileDescriptor file(retrying([dir, name] {
            return ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, k_private_mode);
        }));
        if (file.get() >= 0) {
            return file;
        }
        // Something took the name again between the removal and the creation; clear it once more,
        // but not for ever.
        if (errno != EEXIST) {
            return Unexpected{IoError::last()};
        }
    }
    return Unexpected{IoError::from_errno(EEXIST)};
}

// Writes `bytes` to the fresh temporary file, gives it `mode`, flushes it and renames it over
// `name`.
IoResult<void> put_in_place(int dir, FileDescriptor& file, const char* temporary_name, const char* name,
                            std::string_view bytes, mode_t mode) {
    const int fd = file.get();
    TRY(write_all(fd, bytes));
    // Exactly `mode`, the umask playing no part, and only now that every byte is in.
    if (::fchmod(fd, mode) != 0) {
        return Unexpected{IoError::last()};
    }
    // The content must be on disk before the name points at it, or a crash could leave a
    // truncated executable under the installed name.
    if (retrying([fd] { return ::fsync(fd); }) != 0) {
        return Unexpected{IoError::last()};
    }
    TRY(file.close());
    if (::renameat(dir, temporary_name, dir, name) != 0) {
        return Unexpected{IoError::last()};
    }
    return {};
}

} // namespace

IoResult<void> install_file(const std::string& directory, const std::string& temporary_name,
                            const std::string& name, std::string_view bytes, mode_t mode) {
    const std::string directory_name = directory.empty() ? std::string(".") : directory;
    TRY_ASSIGN(const char* directory_path, system_path(directory_name));
    TRY_ASSIGN(const char* temporary_path, system_path(temporary_name));
    TRY_ASSIGN(const char* target_path, system_path(name));

    // Every step below goes through the locked directory, never again through its path.
    TRY_ASSIGN(const FileDescriptor dir, lock_directory(directory_path));
    TRY_ASSIGN(FileDescriptor file, create_fresh(dir.get(), temporary_path));
    if (auto placed = put_in_place(dir.get(), file, temporary_path, target_path, bytes, mode); !placed) {
        // The file is this run's own and never reached the installed name; left behind it would
        // only hold a part of the artifact, or all of it unused.
        ::unlinkat(dir.get(), temporary_path, 0);
        return placed;
    }
    // Makes the rename durable; EINVAL means the file system has nothing to flush. The lock is
    // held until then, so the next install finds the rename done.
    if (::fsync(dir.get()) != 0 && errno != EINVAL) {
        return Unexpected{IoError::last()};
    }
    return {};
}

} // namespace kestrune::platform
