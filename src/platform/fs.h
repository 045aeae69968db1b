#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "formats/expected.h"
#include "platform/io_error.h"

namespace kestrune::platform {

template <class T>
using IoResult = formats::Expected<T, IoError>;

// The whole content of a file, as bytes.
IoResult<std::string> read_file(const std::string& path);

// The whole content of a file, which must be valid UTF-8 ("stream did not contain valid UTF-8").
IoResult<std::string> read_text_file(const std::string& path);

// Creates or truncates `path` (new files get `mode` before the umask) and writes `bytes` whole.
IoResult<void> write_file(const std::string& path, std::string_view bytes, mode_t mode = 0666);

// Creates or truncates `path` for a secret and writes `bytes` whole. A new file is created with
// mode 0600, and before anything is written the file's mode is set to exactly 0600, whatever the
// umask removed or a replaced file had. A failure to close the file is reported too.
IoResult<void> write_private_file(const std::string& path, std::string_view bytes);

// Everything before the last component of `path`, ignoring trailing "/": "a/b" for "a/b/c",
// "/" for "/c", and empty for a single component.
std::string parent_directory(std::string path);

// Creates `path` and every missing parent (mode 0777 before the umask); an existing directory is
// fine, anything else in its place is an error.
IoResult<void> create_directories(const std::string& path);

// Whether anything exists at `path`, following symbolic links; any failure counts as absence.
bool path_exists(const std::string& path);

enum class FileType { Missing, Regular, Directory, Symlink, Other };

// The type of `path` following symbolic links; Missing when it cannot be examined.
FileType file_type(const std::string& path);

struct DirectoryEntry {
    std::string name;
    FileType type; // the entry's own type, without following a symbolic link
};

// The entries of a directory in the order the operating system returns them, without "." and
// "..".
IoResult<std::vector<DirectoryEntry>> list_directory(const std::string& path);

} // namespace kestrune::platform
