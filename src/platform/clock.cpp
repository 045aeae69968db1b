#include "platform/clock.h"

namespace kestrune::platform {
namespace {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

} // namespace

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

std::optional<std::uint64_t> unix_seconds(const Clock& clock) {
    const auto since_epoch = clock.now().time_since_epoch();
    if (since_epoch < std::chrono::system_clock::duration::zero()) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

} // namespace kestrune::platform
