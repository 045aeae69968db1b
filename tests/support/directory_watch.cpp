#include "support/directory_watch.h"

#include <poll.h>
#include <unistd.h>

namespace kestrune::testing {

bool wait_for_event(int watch, const std::function<bool(const inotify_event&)>& wanted, std::chrono::seconds bound) {
    alignas(inotify_event) char events[4096];
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 1000) != 1) {
            continue;
        }
        const ssize_t got = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (wanted(*event)) {
                return true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return false;
}

} // namespace kestrune::testing
