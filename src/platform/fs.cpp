#include "platform/fs.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/descriptor.h"
#include "formats/text.h"

namespace kestrune::platform {
namespace {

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

} // namespace

IoResult<std::string> read_file(const std::string& path) {
    TRY_ASSIGN(const char* name, system_path(path));
    FileDescriptor fd(::open(name, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return formats::Unexpected{IoError::last()};
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return formats::Unexpected{IoError::last()};
    }
    std::string content;
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        // A file larger than the memory at hand is a failure of this read, not of the tool.
        try {
            content.reserve(static_cast<std::size_t>(info.st_size));
        } catch (const std::bad_alloc&) {
            return formats::Unexpected{IoError::out_of_memory()};
        }
    }
    char buffer[64 * 1024];
    TRY(read_to_end(fd.get(), buffer, [&content](std::string_view chunk) { content.append(chunk); }));
    return content;
}

IoResult<std::string> read_text_file(const std::string& path) {
    TRY_ASSIGN(std::string content, read_file(path));
    if (!formats::is_valid_utf8(content)) {
        return formats::Unexpected{IoError::described("stream did not contain valid UTF-8")};
    }
    return content;
}

IoResult<void> write_file(const std::string& path, std::string_view bytes, mode_t mode) {
    TRY_ASSIGN(const char* name, system_path(path));
    FileDescriptor fd(::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        return formats::Unexpected{IoError::last()};
    }
    return write_all(fd.get(), bytes);
}

IoResult<void> write_private_file(const std::string& path, std::string_view bytes) {
    TRY_ASSIGN(const char* name, system_path(path));
    FileDescriptor fd(::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        return formats::Unexpected{IoError::last()};
    }
    // The umask may have taken bits away and a replaced file keeps its own, so the mode is set
    // outright before the secret reaches the file.
    if (::fchmod(fd.get(), 0600) != 0) {
        return formats::Unexpected{IoError::last()};
    }
    TRY(write_all(fd.get(), bytes));
    return fd.close();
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
    if (::mkdir(name, 0777) == 0) {
        return {};
    }
    if (errno == ENOENT) {
        const std::string parent = parent_directory(path);
        if (!parent.empty()) {
            TRY(create_directories(parent));
            if (::mkdir(name, 0777) == 0) {
                return {};
            }
        }
    }
    const int error = errno;
    if (file_type(path) == FileType::Directory) {
        return {};
    }
    return formats::Unexpected{IoError::from_errno(error)};
}

bool path_exists(const std::string& path) { return file_type(path) != FileType::Missing; }

FileType file_type(const std::string& path) {
    struct stat info {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0) {
        return FileType::Missing;
    }
    return type_of_mode(info.st_mode);
}

IoResult<std::vector<DirectoryEntry>> list_directory(const std::string& path) {
    TRY_ASSIGN(const char* name, system_path(path));
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(name), ::closedir);
    if (!dir) {
        return formats::Unexpected{IoError::last()};
    }
    std::vector<DirectoryEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return formats::Unexpected{IoError::last()};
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
        case DT_UNKNOWN: {
            struct stat info {};
            if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                return formats::Unexpected{IoError::last()};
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
