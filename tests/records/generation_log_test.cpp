#include "records/generation_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

#include "support/fixed_clock.h"
#include "support/temp_dir.h"

namespace kestrune::records {
namespace {

using testing::FixedClock;

const DiversityBrief k_brief{
    .algorithm = "direct domain algorithm using explicit arithmetic or comparisons",
    .control_flow = "exhaustive pattern matching",
    .data_representation = "compact primitive values",
    .validation = "make invalid states explicit and handle cases exhaustively",
    .engineering_priority = "auditability and obvious correctness",
    .dependency_policy = "existing project dependencies only; add nothing new",
};

const std::string k_log = ".kestrune/generation.jsonl";

TEST(GenerationLog, FirstRecordCreatesTheStateDirectoryAndOneCompactSortedLine) {
    testing::TempDir dir;
    const FixedClock clock(1700000000);
    const std::string root = dir / "project";
    auto appended = append_generation_record(root, "conformance-tests", 0, "codex", true, std::nullopt, clock);
    ASSERT_TRUE(appended.has_value()) << appended.error().render();
    EXPECT_EQ(dir.read("project/" + k_log),
              R"({"accepted":true,"agent":"codex","candidate":0,"diversity_brief":null,)"
              R"("function":"conformance-tests","generated_at_unix":1700000000,"schema_version":1})"
              "\n");
}

TEST(GenerationLog, CandidateRecordsCarryTheSortedBriefAndStayOnOneLine) {
    testing::TempDir dir;
    const FixedClock clock(42);
    auto first = append_generation_record(dir.path(), "parse_input", 1, "./agent", false, k_brief, clock);
    ASSERT_TRUE(first.has_value()) << first.error().render();
    auto second = append_generation_record(dir.path(), "say \"hi\"\n\\\x01\xC3\xA9", 18446744073709551615u, "codex",
                                           true, k_brief, clock);
    ASSERT_TRUE(second.has_value()) << second.error().render();
    const std::string brief =
        R"({"algorithm":"direct domain algorithm using explicit arithmetic or comparisons",)"
        R"("control_flow":"exhaustive pattern matching","data_representation":"compact primitive values",)"
        R"("dependency_policy":"existing project dependencies only; add nothing new",)"
        R"("engineering_priority":"auditability and obvious correctness",)"
        R"("validation":"make invalid states explicit and handle cases exhaustively"})";
    EXPECT_EQ(dir.read(k_log),
              R"({"accepted":false,"agent":"./agent","candidate":1,"diversity_brief":)" + brief +
                  R"(,"function":"parse_input","generated_at_unix":42,"schema_version":1})"
                  "\n"
                  R"({"accepted":true,"agent":"codex","candidate":18446744073709551615,"diversity_brief":)" + brief +
                  R"(,"function":"say \"hi\"\n\\\u0001)" "\xC3\xA9" R"(","generated_at_unix":42,"schema_version":1})"
                  "\n");
}

TEST(GenerationLog, AppendsAfterWhateverTheFileHolds) {
    testing::TempDir dir;
    dir.write(k_log, "not json, no line feed");
    auto appended = append_generation_record(dir.path(), "f", 2, "codex", true, std::nullopt, FixedClock(7));
    ASSERT_TRUE(appended.has_value()) << appended.error().render();
    EXPECT_EQ(dir.read(k_log), "not json, no line feed"
                               R"({"accepted":true,"agent":"codex","candidate":2,"diversity_brief":null,)"
                               R"("function":"f","generated_at_unix":7,"schema_version":1})"
                               "\n");
}

TEST(GenerationLog, TimesFarBeyondTheYear2262) {
    struct Case {
        const char* name;
        std::int64_t now;
        const char* want;
    };
    // Past 2262-04-11 a count of nanoseconds in 64 bits no longer fits.
    const Case cases[] = {
        {"year 2300", 10413792000, "10413792000"},
        {"the last second the clock can hold", std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        auto appended = append_generation_record(dir.path(), "f", 1, "codex", true, std::nullopt, FixedClock(c.now));
        ASSERT_TRUE(appended.has_value()) << appended.error().render();
        EXPECT_EQ(dir.read(k_log), R"({"accepted":true,"agent":"codex","candidate":1,"diversity_brief":null,)"
                                   R"("function":"f","generated_at_unix":)" +
                                       std::string(c.want) + R"(,"schema_version":1})" "\n");
    }
}

TEST(GenerationLog, FailuresOfEachStep) {
    struct Case {
        const char* name;
        std::function<void(const testing::TempDir&)> prepare;
        std::int64_t now;
        std::string want;
        bool log_exists;
    };
    const Case cases[] = {
        {"clock before the epoch, file untouched", [](const testing::TempDir&) {}, -1,
         "second time provided was later than self", false},
        {"state directory blocked by a file", [](const testing::TempDir& d) { d.write(".kestrune", ""); }, 1,
         "I/O error: File exists (os error 17)", false},
        {"log is a directory", [](const testing::TempDir& d) { d.write(k_log + "/x", ""); }, 1,
         "I/O error: Is a directory (os error 21)", true},
        {"record write fails",
         [](const testing::TempDir& d) {
             d.write(".kestrune/keep", "");
             ASSERT_EQ(::symlink("/dev/full", (d / k_log).c_str()), 0);
         },
         1, "invalid JSON: No space left on device (os error 28)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        c.prepare(dir);
        auto appended = append_generation_record(dir.path(), "f", 1, "codex", true, k_brief, FixedClock(c.now));
        ASSERT_FALSE(appended.has_value());
        EXPECT_EQ(appended.error().render(), c.want);
        EXPECT_EQ(dir.exists(k_log), c.log_exists);
    }
}

} // namespace
} // namespace kestrune::records
