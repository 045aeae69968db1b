#include "platform/installed_file.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "formats/text.h"
#include "platform/descriptor.h"

namespace kestrune::platform {
namespace {

// Only the owner may open the lock, and read or write the temporary file while its bytes go in.
constexpr mode_t k_private_mode = 0600;

// How often the temporary name is cleared and created again when something else keeps taking it
// in between.
constexpr int k_create_attempts = 8;

// How often an install looks again whether another user's lock, which it never opens, has gone.
constexpr std::chrono::milliseconds k_foreign_lock_poll{50};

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
// which it grants exclusively only on a descriptor open for writing, so the lock is opened so.
bool locking_unsupported(int error) {
    return error == EOPNOTSUPP || error == ENOLCK || error == EINVAL || error == EBADF;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in `dir` is still the file open at `fd`.
bool still_named(int dir, const char* name, int fd) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named);
}

// The install directory, as every later step reaches it.
struct Directory {
    FileDescriptor fd;
    bool flushable = false; // opened for reading, which flushing it needs
};

// Opens the install directory. Only flushing it after the rename needs it readable: a directory
// that its owner may write and search but not read is installed into all the same, unflushed.
IoResult<Directory> open_directory(const char* path) {
    Directory dir;
    dir.fd.reset(retrying([path] { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    dir.flushable = dir.fd.get() >= 0;
    if (!dir.flushable) {
        if (errno != EACCES) {
            return Unexpected{IoError::last()};
        }
        dir.fd.reset(retrying([path] { return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); }));
        if (dir.fd.get() < 0) {
            return Unexpected{IoError::last()};
        }
    }
    return dir;
}

// The names an install works with in its directory, as system calls take them, and the target
// they come from, for messages.
struct Names {
    const InstallTarget& target;
    const char* name;
    const char* temporary;
    const char* lock;
};

// The lock file as this install opened it.
struct LockFile {
    FileDescriptor fd;
    bool created = false; // made by this install, so removed by it whatever happens
};

// Removes the lock's name while it is still the file this install opened.
void remove_lock(int dir, const char* name, const LockFile& lock) {
    if (lock.fd.get() >= 0 && still_named(dir, name, lock.fd.get())) {
        ::unlinkat(dir, name, 0);
    }
}

// How an attempt to open the lock ended.
enum class Opened { Yes, Vanished, Foreign };

// Opens the lock at `name` in `dir`, creating it when it is missing. A new lock gets exactly
// k_private_mode whatever the umask, so that its owner's next install can open it too and nobody
// else can. An existing one is opened only when it is a regular file of this user, and never
// followed: anyone who may write into the directory can put a file of theirs at the name, and
// remove it again whenever they like, so such a file keeps nobody out.
IoResult<Opened> open_lock(int dir, const char* name, LockFile& lock) {
    lock.fd.reset(retrying([dir, name] {
        return ::openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, k_private_mode);
    }));
    if (lock.fd.get() >= 0) {
        lock.created = true;
        if (::fchmod(lock.fd.get(), k_private_mode) != 0) {
            return Unexpected{IoError::last()};
        }
        return Opened::Yes;
    }
    if (errno != EEXIST) {
        return Unexpected{IoError::last()};
    }
    struct stat entry {};
    if (::fstatat(dir, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return Opened::Vanished;
        }
        return Unexpected{IoError::last()};
    }
    // Only someone who may write into the directory can have put anything else there; opening a
    // pipe or a device is not ours to do, and a link leads out of the directory.
    if (!S_ISREG(entry.st_mode)) {
        return Unexpected{IoError::from_errno(S_ISDIR(entry.st_mode) ? EISDIR : EEXIST)};
    }
    if (entry.st_uid != ::geteuid()) {
        return Opened::Foreign;
    }
    lock.fd.reset(retrying([dir, name] {
        return ::openat(dir, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    if (lock.fd.get() < 0) {
        if (errno == ENOENT) {
            return Opened::Vanished;
        }
        return Unexpected{IoError::last()};
    }
    // The name may have passed to another file since it was looked at; what counts is the file
    // that was opened.
    struct stat opened {};
    if (::fstat(lock.fd.get(), &opened) != 0) {
        return Unexpected{IoError::last()};
    }
    if (!S_ISREG(opened.st_mode)) {
        return Unexpected{IoError::from_errno(EEXIST)};
    }
    if (opened.st_uid != ::geteuid()) {
        lock.fd.reset();
        return Opened::Foreign;
    }
    return Opened::Yes;
}

// Takes the lock that installs of one name take turns with, calling `announce` before waiting.
//
// Whoever holds the lock removes its name before letting go, so a lock taken on a file that no
// longer bears the name keeps nobody out, and the install starts over with the file that does.
// Another user's file at the name is looked at again until it has gone; it is never opened or
// removed. On a file system without locks the install goes on without taking turns. A lock that
// this install made is removed again when taking it fails.
IoResult<LockFile> take_lock(int dir, const char* name, const std::function<void(Wait)>& announce) {
    for (;;) {
        LockFile lock;
        const auto give_up = [dir, name, &lock](const IoError& error) {
            if (lock.created) {
                remove_lock(dir, name, lock);
            }
            return Unexpected{error};
        };
        const IoResult<Opened> opened = open_lock(dir, name, lock);
        if (!opened) {
            return give_up(opened.error());
        }
        if (*opened == Opened::Vanished) {
            continue;
        }
        if (*opened == Opened::Foreign) {
            announce(Wait::ForOtherUsersLock);
            std::this_thread::sleep_for(k_foreign_lock_poll);
            continue;
        }
        const int fd = lock.fd.get();
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (locking_unsupported(errno)) {
                return lock;
            }
            const bool busy = errno == EWOULDBLOCK;
            if (busy) {
                announce(Wait::ForInstall);
            }
            if (!busy || retrying([fd] { return ::flock(fd, LOCK_EX); }) != 0) {
                return give_up(IoError::last());
            }
        }
        if (still_named(dir, name, fd)) {
            return lock;
        }
    }
}

// Removes the lock's name while it is still held, so that an install waiting on it finds it gone
// and starts over, and then lets go.
void let_go(int dir, const char* name, LockFile& lock) {
    remove_lock(dir, name, lock);
    lock.fd.reset();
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

// Writes `bytes` to the fresh temporary file open at `fd`, gives it `mode`, flushes it and renames
// it over the installed name.
IoResult<void> put_in_place(int dir, const Names& names, const LockFile& lock, int fd, std::string_view bytes,
                            mode_t mode) {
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
    // The rename goes by name, so it would move whatever bears the temporary name now. Both names
    // are this install's alone while it holds the lock, unless someone who may remove other
    // users' files from the directory took one away; then another install may be writing there.
    if (!still_named(dir, names.lock, lock.fd.get())) {
        return Unexpected{IoError::described("the install lock " + names.target.shown(names.target.lock_name) +
                                             " was removed while it was held")};
    }
    if (!still_named(dir, names.temporary, fd)) {
        return Unexpected{
            IoError::described(names.target.shown(names.target.temporary_name) + " was replaced while it was written")};
    }
    if (::renameat(dir, names.temporary, dir, names.name) != 0) {
        return Unexpected{IoError::last()};
    }
    return {};
}

// The steps taken while the lock is held.
IoResult<void> replace(const Directory& dir, const Names& names, const LockFile& lock, std::string_view bytes,
                       mode_t mode) {
    // Open until the end, so that a failure can tell this file from any other at the temporary
    // name. Closing it reports nothing more: the flush has reported every write error.
    TRY_ASSIGN(const FileDescriptor file, create_fresh(dir.fd.get(), names.temporary));
    if (auto placed = put_in_place(dir.fd.get(), names, lock, file.get(), bytes, mode); !placed) {
        // The file is this run's own and never reached the installed name; left behind it would
        // only hold a part of the artifact, or all of it unused.
        if (still_named(dir.fd.get(), names.temporary, file.get())) {
            ::unlinkat(dir.fd.get(), names.temporary, 0);
        }
        return placed;
    }
    // Makes the rename durable; EINVAL means the file system has nothing to flush. The lock is
    // held until then, so the next install finds the rename done.
    if (dir.flushable && retrying([&dir] { return ::fsync(dir.fd.get()); }) != 0 && errno != EINVAL) {
        return Unexpected{IoError::last()};
    }
    return {};
}

} // namespace

std::string InstallTarget::shown(std::string_view file) const {
    return formats::lossy_utf8(formats::join_path(directory, file));
}

IoResult<void> install_file(const InstallTarget& target, std::string_view bytes, mode_t mode,
                            const std::function<void(Wait)>& before_waiting) {
    const std::string directory_name = target.directory.empty() ? std::string(".") : target.directory;
    TRY_ASSIGN(const char* directory_path, system_path(directory_name));
    Names names{target, nullptr, nullptr, nullptr};
    TRY_ASSIGN(names.name, system_path(target.name));
    TRY_ASSIGN(names.temporary, system_path(target.temporary_name));
    TRY_ASSIGN(names.lock, system_path(target.lock_name));

    std::array<bool, 2> announced{};
    const auto announce = [&announced, &before_waiting](Wait reason) {
        bool& done = announced[static_cast<std::size_t>(reason)];
        if (!done && before_waiting) {
            before_waiting(reason);
        }
        done = true;
    };

    // Every step below goes through the opened directory, never again through its path.
    TRY_ASSIGN(const Directory dir, open_directory(directory_path));
    auto lock = take_lock(dir.fd.get(), names.lock, announce);
    if (!lock) {
        return Unexpected{lock.error().about("cannot take the install lock " + target.shown(target.lock_name))};
    }
    IoResult<void> replaced = replace(dir, names, *lock, bytes, mode);
    let_go(dir.fd.get(), names.lock, *lock);
    return replaced;
}

} // namespace kestrune::platform
