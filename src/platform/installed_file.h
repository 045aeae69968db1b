#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/fs.h"

namespace kestrune::platform {

// Puts `bytes` in the existing `directory` under `name` with permission bits exactly `mode`, by
// way of the temporary file `temporary_name` beside it: the temporary file is created (0666
// before the umask) or truncated, written, given `mode`, flushed to disk and renamed over `name`,
// and the directory is flushed after the rename. At every moment `name` holds either its old
// content or the complete new one, also after a crash. Only a regular file with no other name is
// written as the temporary file; anything else found under its name but a directory (which fails)
// is removed, never followed or opened. Installs that share the temporary file take turns through
// an exclusive lock on it. After a failure the temporary file stays behind.
[[nodiscard]] IoResult<void> install_file(const std::string& directory, const std::string& temporary_name,
                                          const std::string& name, std::string_view bytes, mode_t mode);

} // namespace kestrune::platform
