#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "formats/expected.h"
#include "platform/io_error.h"

namespace kestrune::platform {

template <class T>
using IoResult = Expected<T, IoError>;

// The whole content of a file, as bytes.
IoResult<std::string> read_file(const std::string& path);

// The whole content of a file, which must be valid UTF-8 ("stream did not contain valid UTF-8").
IoResult<std::string> read_text_file(const std::string& path);

// Creates or truncates `path` (new files get `mode` before the umask) and writes `bytes` whole.
IoResult<void> write_file(const std::string& path, std::string_view bytes, mode_t mode = 0666);

// Whether the process's file-creation mask takes bits away from a new file's mode.
enum class Umask { Applies, Ignored };

// Puts a new regular file holding `bytes` at `path`, in place of whatever file or symbolic link
// is there, which is never followed or written. The bytes go to a fresh file of an unpredictable
// name beside `path`, created with `mode` (less the umask unless it is ignored) from its first
// moment, written and flushed whole, and then renamed over `path`. Until that rename the old
// file is untouched, and a descriptor open on it never sees the new bytes. On failure the new
// file is removed. A directory at `path` fails the rename ("Is a directory"), and so does a path
// that `check_file_path` refuses, before anything is created.
IoResult<void> replace_file(const std::string& path, std::string_view bytes, mode_t mode,
                            Umask umask = Umask::Applies);

// A path whose text ends in "/", or whose last component is "." or "..", can only name a
// directory, so it fails as opening it to write a file would: "Is a directory (os error 21)".
IoResult<void> check_file_path(std::string_view path);

// Puts a secret at `path` as `replace_file` does, in a file whose permission bits are exactly
// 0600 from the moment it exists, whatever the umask or a replaced file had.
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
