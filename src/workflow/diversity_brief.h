#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "records/diversity_brief.h"

namespace kestrune::workflow {

// The design directions a candidate can be given, one table per field of `DiversityBrief`,
// index 0 first. Their order is part of every brief ever recorded: never reorder or reword.
inline constexpr std::array<std::string_view, 5> k_algorithm_phrases = {
    "direct domain algorithm using explicit arithmetic or comparisons",
    "table- or rule-driven decision structure",
    "small composable transformations with sharply separated responsibilities",
    "derive the result from invariants or algebraic relationships",
    "explicit state-transition or decision model",
};

inline constexpr std::array<std::string_view, 5> k_control_flow_phrases = {
    "guard clauses and early returns",
    "exhaustive pattern matching",
    "clearly separated processing phases",
    "iterator or pipeline composition",
    "one centralized decision table",
};

inline constexpr std::array<std::string_view, 5> k_data_representation_phrases = {
    "domain-specific enums or structs",
    "compact primitive values",
    "immutable intermediate values",
    "named constants and lookup data",
    "type-directed wrapper values",
};

inline constexpr std::array<std::string_view, 5> k_validation_phrases = {
    "validate all inputs before transformation",
    "validate at the public boundary, then operate on trusted values",
    "validate each value immediately before it is used",
    "make invalid states explicit and handle cases exhaustively",
    "separate validation, transformation, and output construction",
};

inline constexpr std::array<std::string_view, 5> k_engineering_priority_phrases = {
    "auditability and obvious correctness",
    "bounded resource use",
    "minimal allocation and copying",
    "simple, independently testable control flow",
    "strict edge-case handling",
};

inline constexpr std::array<std::string_view, 3> k_dependency_policy_phrases = {
    "standard library only",
    "existing project dependencies only; add nothing new",
    "prefer language primitives and project-owned helpers",
};

// The brief of candidate `candidate` (counted from 1; 0 counts as 1) of the function named
// `function_name`, a pure function of the name's bytes and the number: consecutive candidates
// differ in every field, and the sequence repeats after fifteen candidates.
records::DiversityBrief choose_diversity_brief(std::string_view function_name, std::uint64_t candidate);

} // namespace kestrune::workflow
