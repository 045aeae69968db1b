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

    // `file` in the directory as messages show it: joined with the directory as the user gave it,
    // invalid UTF-8 replaced.
    std::string shown(std::string_view file) const;
};

// Why an install waits before it takes its turn.
enum class Wait {
    ForInstall,        // another install of the name holds the lock
    ForOtherUsersLock, // the file at the lock's name belongs to another user
};

// Puts `bytes` in `target.directory` under `target.name` with permission bits exactly `mode`.
//
// Installs of one name take turns through a lock on the file at `lock_name`, which is trusted only
// when it is a regular file of the calling user: made so, only its owner may open it, so nobody
// else can hold an install up or take the lock away. Another user's file there is waited for
// until it has gone, and never opened or removed. `before_waiting` is called once for each reason
// to wait, before the install first waits for it. Trouble with the lock names it.
//
// Holding the lock, the install removes whatever stood at the temporary name without opening it
// (a directory there fails the install) and creates a new file in its place, readable and
// writable by its owner only while it is written; the file gets `mode` once every byte is in and
// is flushed to disk. Only when the lock and the temporary name are still the install's own is
// the file renamed over `name`; the directory is flushed after the rename where it can be opened.
// At every moment `name` holds either its old content or the complete new one, also after a
// crash, and the new file belongs to the calling user. A failure removes the temporary file and
// the lock this install made, and nothing it did not make.
[[nodiscard]] IoResult<void> install_file(const InstallTarget& target, std::string_view bytes, mode_t mode,
                                          const std::function<void(Wait)>& before_waiting);

} // namespace kestrune::platform
