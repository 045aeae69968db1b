#include "workflow/check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/os.h"
#include "support/fixed_clock.h"
#include "support/temp_dir.h"

namespace kestrune::workflow {
namespace {

using testing::FixedClock;
using testing::TempDir;

records::Config project_config() {
    records::Config config;
    config.project.name = "demo";
    config.project.version = "1";
    return config;
}

TEST(WriteEvidence, TakesTheTimeFromTheClock) {
    platform::prepare_process();
    struct Case {
        const char* name;
        std::int64_t now;
        std::uint64_t want;
    };
    const Case cases[] = {
        {"the epoch itself", 0, 0},
        {"an ordinary day", 1'700'000'000, 1'700'000'000u},
        // Past 2262-04-11 a count of nanoseconds in 64 bits no longer fits.
        {"year 2300", 10'413'792'000, 10'413'792'000u},
        {"the last second the clock can hold", std::numeric_limits<std::int64_t>::max(), 9'223'372'036'854'775'807u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("kestrune.toml", "whatever was loaded");
        const auto written =
            write_evidence(dir.path(), project_config(), {{"unit", {"true"}, true}}, true, FixedClock(c.now));
        ASSERT_TRUE(written.has_value()) << written.error().render();
        const auto evidence = records::Evidence::deserialize(dir.read(".kestrune/evidence.json"));
        ASSERT_TRUE(evidence.has_value());
        EXPECT_EQ(evidence->generated_at_unix, c.want);
    }
}

TEST(WriteEvidence, ClockBeforeTheEpochWritesNothing) {
    platform::prepare_process();
    TempDir dir;
    dir.write("kestrune.toml", "whatever was loaded");
    const FixedClock clock(-1);
    const auto result = write_evidence(dir.path(), project_config(), {{"unit", {"true"}, true}}, true, clock);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().render(), "second time provided was later than self");
    EXPECT_FALSE(dir.exists(".kestrune"));
}

} // namespace
} // namespace kestrune::workflow
