#include "workflow/diversity_brief.h"

#include <array>
#include <gtest/gtest.h>
#include <string>

namespace kestrune::workflow {
namespace {

using records::DiversityBrief;

// The brief made of these table indices, in field order.
DiversityBrief brief_at(std::array<std::size_t, 6> index) {
    return DiversityBrief{
        .algorithm = k_algorithm_phrases.at(index[0]),
        .control_flow = k_control_flow_phrases.at(index[1]),
        .data_representation = k_data_representation_phrases.at(index[2]),
        .validation = k_validation_phrases.at(index[3]),
        .engineering_priority = k_engineering_priority_phrases.at(index[4]),
        .dependency_policy = k_dependency_policy_phrases.at(index[5]),
    };
}

TEST(DiversityBrief, FirstCandidateOfParseInputInFullWords) {
    const DiversityBrief brief = choose_diversity_brief("parse_input", 1);
    EXPECT_EQ(brief.algorithm, "direct domain algorithm using explicit arithmetic or comparisons");
    EXPECT_EQ(brief.control_flow, "exhaustive pattern matching");
    EXPECT_EQ(brief.data_representation, "compact primitive values");
    EXPECT_EQ(brief.validation, "make invalid states explicit and handle cases exhaustively");
    EXPECT_EQ(brief.engineering_priority, "auditability and obvious correctness");
    EXPECT_EQ(brief.dependency_policy, "existing project dependencies only; add nothing new");
}

TEST(DiversityBrief, ParseInputCandidatesFollowTheDigestAndMultipliers) {
    struct Case {
        std::uint64_t candidate;
        std::array<std::size_t, 6> index;
    };
    const Case cases[] = {
        {0, {0, 1, 1, 3, 0, 1}}, // 0 counts as the first candidate
        {1, {0, 1, 1, 3, 0, 1}},
        {2, {1, 3, 4, 2, 1, 0}},
        {3, {2, 0, 2, 1, 2, 2}},
        {4, {3, 2, 0, 0, 3, 1}},
        {5, {4, 4, 3, 4, 4, 0}},
        {6, {0, 1, 1, 3, 0, 2}}, // the five-phrase fields come round, the policy does not
        {16, {0, 1, 1, 3, 0, 1}}, // the whole brief repeats after fifteen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("candidate " + std::to_string(c.candidate));
        EXPECT_EQ(choose_diversity_brief("parse_input", c.candidate), brief_at(c.index));
    }
}

TEST(DiversityBrief, NameIsDigestedByteForByte) {
    EXPECT_NE(choose_diversity_brief(" parse_input", 1), choose_diversity_brief("parse_input", 1));
    EXPECT_NE(choose_diversity_brief("Parse_input", 1), choose_diversity_brief("parse_input", 1));
}

TEST(DiversityBrief, ConsecutiveCandidatesDifferEverywhereAndRepeatOnlyAfterFifteen) {
    for (const char* name : {"parse_input", "", "render", "\xC3\xA9t\xC3\xA9"}) {
        SCOPED_TRACE(name);
        for (std::uint64_t n = 1; n <= 15; ++n) {
            const DiversityBrief brief = choose_diversity_brief(name, n);
            const DiversityBrief next = choose_diversity_brief(name, n + 1);
            EXPECT_NE(brief.algorithm, next.algorithm);
            EXPECT_NE(brief.control_flow, next.control_flow);
            EXPECT_NE(brief.data_representation, next.data_representation);
            EXPECT_NE(brief.validation, next.validation);
            EXPECT_NE(brief.engineering_priority, next.engineering_priority);
            EXPECT_NE(brief.dependency_policy, next.dependency_policy);
            EXPECT_EQ(choose_diversity_brief(name, n + 15), brief);
            for (std::uint64_t m = n + 1; m < n + 15; ++m) {
                EXPECT_NE(choose_diversity_brief(name, m), brief) << n << " and " << m;
            }
        }
    }
}

} // namespace
} // namespace kestrune::workflow
