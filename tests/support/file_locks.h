#pragma once

#include <sys/types.h>

namespace kestrune::testing {

// How many lock requests /proc/locks shows blocked on the file with inode `inode`, so a test can
// tell that a process waits for a lock without guessing at timing.
int lock_waiters(ino_t inode);

// How many locks /proc/locks shows held on the file with inode `inode`.
int lock_holders(ino_t inode);

} // namespace kestrune::testing
