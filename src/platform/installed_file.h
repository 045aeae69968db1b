#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/fs.h"

namespace kestrune::platform {

// Where one install puts its file: an existing directory, the name installed there, and the two
// names beside it that the install works with.
struct InstallTarget {
    std::string directory;
    std::string name;
    // Receives the bytes before they are renamed over `name`.
    std::string temporary_name;
    // Held by one install of `name` at a time, and removed by it as it lets go.
    std::string lock_name;
};

// Puts `bytes` in `target.directory` under `target.name` with permission bits exactly `mode`.
//
// Installs of one name take turns through a lock on the file at `lock_name`, which only its owner
// may open, so nobody who may not write into the directory can hold an install up. When the lock
// is taken, `before_waiting` is called once before the install waits for it.
//
// Holding the lock, the install removes whatever stood at the temporary name without opening it
// (a directory there fails the install) and creates a new file in its place, readable and
// writable by its owner only while it is written; the file gets `mode` once every byte is in, is
// flushed to disk and renamed over `name`, and the directory is flushed after the rename where it
// can be opened. At every moment `name` holds either its old content or the complete new one, also
// after a crash, and the new file belongs to the calling user. When a step after its creation
// fails, the temporary file is removed again.
[[nodiscard]] IoResult<void> install_file(const InstallTarget& target, std::string_view bytes, mode_t mode,
                                          const std::function<void()>& before_waiting);

} // namespace kestrune::platform
