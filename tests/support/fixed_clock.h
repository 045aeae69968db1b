#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace kestrune::testing {

// A wall clock that always reads the same whole second since the Unix epoch (negative: before it).
class FixedClock final : public platform::Clock {
public:
    explicit FixedClock(std::int64_t seconds_since_epoch) : m_seconds_since_epoch(seconds_since_epoch) {}
    std::int64_t seconds_since_epoch() const override { return m_seconds_since_epoch; }

private:
    std::int64_t m_seconds_since_epoch;
};

} // namespace kestrune::testing
