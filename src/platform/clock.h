#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune::platform {

// What the tool says when the wall clock reads earlier than the Unix epoch.
inline constexpr std::string_view k_clock_before_epoch = "second time provided was later than self";

// The wall clock. Abstract so tests can stand in a clock at any time, before the epoch too.
class Clock {
public:
    virtual ~Clock() = default;
    // Whole seconds since the Unix epoch, rounded down, so any moment before the epoch is negative.
    virtual std::int64_t seconds_since_epoch() const = 0;
};

// The operating system's wall clock.
const Clock& system_clock();

// Whole seconds since the Unix epoch, the fraction dropped; none when the clock reads earlier
// than the epoch.
std::optional<std::uint64_t> unix_seconds(const Clock& clock = system_clock());

} // namespace kestrune::platform
