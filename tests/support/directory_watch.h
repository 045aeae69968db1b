#pragma once

#include <chrono>
#include <functional>
#include <sys/inotify.h>

namespace kestrune::testing {

// Waits up to `bound` for the inotify descriptor `watch` to report an event that `wanted`
// accepts, so a test can act the moment a program reaches a step; false when none came.
bool wait_for_event(int watch, const std::function<bool(const inotify_event&)>& wanted, std::chrono::seconds bound);

} // namespace kestrune::testing
