#include "workflow/check.h"

#include <gtest/gtest.h>

#include "platform/os.h"
#include "support/temp_dir.h"

namespace kestrune::workflow {
namespace {

using testing::TempDir;

class FixedClock final : public platform::Clock {
public:
    explicit FixedClock(std::chrono::system_clock::time_point at) : m_at(at) {}
    std::chrono::system_clock::time_point now() const override { return m_at; }

private:
    std::chrono::system_clock::time_point m_at;
};

records::Config project_config() {
    records::Config config;
    config.project.name = "demo";
    config.project.version = "1";
    return config;
}

TEST(WriteEvidence, TakesTheTimeFromTheClock) {
    platform::prepare_process();
    TempDir dir;
    dir.write("kestrune.toml", "whatever was loaded");
    const FixedClock clock(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'999)));
    ASSERT_TRUE(write_evidence(dir.path(), project_config(), {{"unit", {"true"}, true}}, true, clock).has_value());
    const auto evidence = records::Evidence::deserialize(dir.read(".kestrune/evidence.json"));
    ASSERT_TRUE(evidence.has_value());
    // Whole seconds, the fraction dropped.
    EXPECT_EQ(evidence->generated_at_unix, 1'700'000'000u);
}

TEST(WriteEvidence, ClockBeforeTheEpochWritesNothing) {
    platform::prepare_process();
    TempDir dir;
    dir.write("kestrune.toml", "whatever was loaded");
    const FixedClock clock(std::chrono::system_clock::time_point(-std::chrono::seconds(1)));
    const auto result = write_evidence(dir.path(), project_config(), {{"unit", {"true"}, true}}, true, clock);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().render(), "second time provided was later than self");
    EXPECT_FALSE(dir.exists(".kestrune"));
}

} // namespace
} // namespace kestrune::workflow
