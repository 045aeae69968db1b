/*
 * Carries out file operations on POSIX calls: reading a whole file into a string, writing or
 * truncating in place, replacing a file through a fresh sibling and a rename, creating directory
 * chains, asking a path's type, and listing a directory. Failures return as IoError inside
 * Expected, passed up by TRY and TRY_ASSIGN, and FileDescriptor closes any open descriptor on
 * every return path. replace_file runs check_file_path first and then opens names from
 * unpredictable_sibling until one is new, so nothing is created for a path that could only name a
 * directory.
 */
#include "platform/fs.h"

#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/text.h"
#include "platform/descriptor.h"

namespace kestrune::platform {
namespace {

// stat follows links and never reports a link's own mode, so Symlink only comes from the
// AT_SYMLINK_NOFOLLOW call in list_directory.
FileType type_of_mode(mode_t mode) {
    if (S_ISREG(mode)) {
        return FileType::Regular;
    }
    if (S_ISDIR(mode)) {
        return FileType::Directory;
    }
    if (S_ISLNK(mode)) {
        return FileType::Symlink;
    }
    return FileType::Other;
}

// After this many EEXIST collisions replace_file gives up and reports EEXIST itself.
constexpr int k_temporary_name_attempts = 100;

// A new name in the directory of `path`: ".{file name}.kestrune-{16 random hex digits}". The file
// name part is shortened so that the whole stays within the system's limit on one component.
IoResult<std::string> unpredictable_sibling(const std::string& path) {
    std::array<unsigned char, 8> random{};
    std::size_t filled = 0;
    // getrandom may fill fewer bytes than asked for, so the loop asks again for the rest, and it
    // also retries after EINTR.
    while (filled < random.size()) {
        const ssize_t got = ::getrandom(random.data() + filled, random.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Unexpected{IoError::last()};
        }
        filled += static_cast<std::size_t>(got);
    }
    // Trailing slashes are dropped, keeping a lone "/", so "dir/app.toml/" yields "app.toml".
    std::string_view name = path;
    while (name.size() > 1 && name.back() == '/') {
        name.remove_suffix(1);
    }
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    std::string sibling = ".";
    // At most 1 + 64 + 10 + 16 = 91 bytes, well under the usual 255-byte limit on one component.
    sibling.append(name.substr(0, 64)).append(".kestrune-");
    constexpr char k_digits[] = "0123456789abcdef";
    // Each byte becomes two digits, high half first: 0x3a gives "3a".
    for (const unsigned char byte : random) {
        sibling += k_digits[byte >> 4];
        sibling += k_digits[byte & 0x0f];
    }
    return formats::join_path(parent_directory(path), sibling);
}

} // namespace

IoResult<std::string> read_file(const std::string& path) {
    TRY_ASSIGN(const char* name, system_path(path));
    FileDescriptor fd(::open(name, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return Unexpected{IoError::last()};
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return Unexpected{IoError::last()};
    }
    std::string content;
    // Only a regular file's size is used as a hint; other kinds of file grow the string as they
    // are read, and a file that grew since fstat is still read to its end.
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        // A file larger than the memory at hand is a failure of this read, not of the tool.
        try {
            content.reserve(static_cast<std::size_t>(info.st_size));
        } catch (const std::bad_alloc&) {
            return Unexpected{IoError::out_of_memory()};
        }
    }
    char buffer[64 * 1024];
    // An append that runs out of memory is turned into IoError::out_of_memory() by read_to_end.
    TRY(read_to_end(fd.get(), buffer, [&content](std::string_view chunk) { content.append(chunk); }));
    return content;
}

IoResult<std::string> read_text_file(const std::string& path) {
    TRY_ASSIGN(std::string content, read_file(path));
    if (!formats::is_valid_utf8(content)) {
        return Unexpected{IoError::described("stream did not contain valid UTF-8")};
    }
    return content;
}

IoResult<void> write_file(const std::string& path, std::string_view bytes, mode_t mode) {
    TRY_ASSIGN(const char* name, system_path(path));
    // Unlike replace_file, this follows a symbolic link and truncates in place, so a failed write
    // leaves a partial file.
    FileDescriptor fd(::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        return Unexpected{IoError::last()};
    }
    return write_all(fd.get(), bytes);
}

IoResult<void> check_file_path(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "a/" and "a/.." fail, while "" and "a" pass.
    if (path.ends_with('/') || last == "." || last == "..") {
        return Unexpected{IoError::from_errno(EISDIR)};
    }
    return {};
}

IoResult<void> replace_file(const std::string& path, std::string_view bytes, mode_t mode, Umask umask) {
    TRY_ASSIGN(const char* target, system_path(path));
    // The rename would refuse it only after the new file was made, and as "Not a directory" or
    // "Device or resource busy".
    TRY(check_file_path(path));
    std::string temporary;
    FileDescriptor fd;
    // A name nobody can guess and O_EXCL together mean the file is new and ours: nothing another
    // process placed there, a link least of all, can receive the bytes.
    for (int attempt = 0; attempt < k_temporary_name_attempts && fd.get() < 0; ++attempt) {
        // Each attempt draws a new name; a getrandom failure ends the loop at once.
        TRY_ASSIGN(temporary, unpredictable_sibling(path));
        fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        // errno is read straight after open; only a name collision earns another attempt.
        if (fd.get() < 0 && errno != EEXIST) {
            return Unexpected{IoError::last()};
        }
    }
    if (fd.get() < 0) {
        return Unexpected{IoError::from_errno(EEXIST)};
    }
    // Every step after the file exists runs inside this lambda, so each of its failures reaches
    // the single unlink below.
    auto written = [&]() -> IoResult<void> {
        // The umask can only have taken bits away; where the mode must be exact it is set
        // outright, before any byte reaches the file.
        if (umask == Umask::Ignored && ::fchmod(fd.get(), mode) != 0) {
            return Unexpected{IoError::last()};
        }
        TRY(write_all(fd.get(), bytes));
        // Whole on disk before it takes the path, so a crash cannot leave a part where the old
        // file was.
        if (::fsync(fd.get()) != 0) {
            return Unexpected{IoError::last()};
        }
        // Closed before the rename, so an error the system reports only at close fails the
        // replacement instead of installing the file.
        TRY(fd.close());
        if (::rename(temporary.c_str(), target) != 0) {
            return Unexpected{IoError::last()};
        }
        return {};
    }();
    // A successful rename has moved the name, so the temporary name is removed only on failure.
    if (!written) {
        ::unlink(temporary.c_str());
    }
    return written;
}

IoResult<void> write_private_file(const std::string& path, std::string_view bytes) {
    return replace_file(path, bytes, 0600, Umask::Ignored);
}

std::string parent_directory(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

IoResult<void> create_directories(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    TRY_ASSIGN(const char* name, system_path(path));
    // The common case costs one mkdir; parents are created only after ENOENT.
    if (::mkdir(name, 0777) == 0) {
        return {};
    }
    if (errno == ENOENT) {
        const std::string parent = parent_directory(path);
        // A single component has no parent to create, so it falls through with the first mkdir's
        // errno.
        if (!parent.empty()) {
            TRY(create_directories(parent));
            if (::mkdir(name, 0777) == 0) {
                return {};
            }
        }
    }
    // Saved before file_type, whose stat may overwrite errno; a directory already there, perhaps
    // made by another process meanwhile, counts as success.
    const int error = errno;
    if (file_type(path) == FileType::Directory) {
        return {};
    }
    return Unexpected{IoError::from_errno(error)};
}

bool path_exists(const std::string& path) { return file_type(path) != FileType::Missing; }

FileType file_type(const std::string& path) {
    struct stat info {};
    // c_str() would cut a path at its first NUL and stat a different path, so such a path is
    // reported Missing.
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0) {
        return FileType::Missing;
    }
    return type_of_mode(info.st_mode);
}

IoResult<std::vector<DirectoryEntry>> list_directory(const std::string& path) {
    TRY_ASSIGN(const char* name, system_path(path));
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(name), ::closedir);
    if (!dir) {
        return Unexpected{IoError::last()};
    }
    std::vector<DirectoryEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on error; only a cleared errno tells the two
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return Unexpected{IoError::last()};
            }
            break;
        }
        const std::string_view entry_name = entry->d_name;
        if (entry_name == "." || entry_name == "..") {
            continue;
        }
        FileType type = FileType::Other;
        switch (entry->d_type) {
        case DT_REG: type = FileType::Regular; break;
        case DT_DIR: type = FileType::Directory; break;
        case DT_LNK: type = FileType::Symlink; break;
        // Some filesystems leave d_type unknown; fstatat relative to the open directory, not
        // following links, gives the entry's own type. Fifos, sockets and devices fall to default
        // as Other.
        case DT_UNKNOWN: {
            struct stat info {};
            if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                return Unexpected{IoError::last()};
            }
            type = type_of_mode(info.st_mode);
            break;
        }
        default: break;
        }
        entries.push_back({std::string(entry_name), type});
    }
    return entries;
}

} // namespace kestrune::platform
