#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/fs.h"

namespace kestrune::platform {

// Puts `bytes` in the existing `directory` under `name` with permission bits exactly `mode`, by
// way of the temporary file `temporary_name` beside it. Whatever stood at the temporary name is
// removed unopened (a directory there fails the install) and a new file is created in its place,
// readable and writable by its owner only while it is written; it gets `mode` once every byte is
// in, is flushed to disk and renamed over `name`, and the directory is flushed after the rename.
// At every moment `name` holds either its old content or the complete new one, also after a
// crash, and the new file belongs to the calling user. Installs into one directory take turns
// through an exclusive lock on the directory. When a step after its creation fails, the temporary
// file is removed again.
[[nodiscard]] IoResult<void> install_file(const std::string& directory, const std::string& temporary_name,
                                          const std::string& name, std::string_view bytes, mode_t mode);

} // namespace kestrune::platform
