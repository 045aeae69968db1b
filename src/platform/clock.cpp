#include "platform/clock.h"

#include <time.h>

namespace kestrune::platform {
namespace {

class SystemClock final : public Clock {
public:
    std::int64_t seconds_since_epoch() const override {
        // Whole seconds straight from the system: a count of nanoseconds in 64 bits would
        // overflow in 2262 and read as a time before the epoch.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<std::int64_t>(now.tv_sec);
    }
};

} // namespace

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

std::optional<std::uint64_t> unix_seconds(const Clock& clock) {
    const std::int64_t seconds = clock.seconds_since_epoch();
    if (seconds < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(seconds);
}

} // namespace kestrune::platform
