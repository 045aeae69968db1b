#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/diversity_brief.h"
#include "workflow/selection.h"
#include "workflow/specification_loading.h"

namespace kestrune::workflow {

// The rule that binds every implementation, whatever its brief.
inline constexpr std::string_view k_interchangeability_rule =
    "An implementation may read or write external resources, but it must not retain hidden "
    "implementation-local persistent state that another spec function or future invocation depends "
    "upon. State shared across functions or calls must be explicit in arguments, results, shared "
    "context, or a declared external resource.";

// The prompt of the agent that writes the shared conformance tests: fixed instructions, then the
// text of every loaded specification under a "--- {path} ---" line, in load order.
std::string conformance_test_prompt(const std::vector<LoadedSpecification>& specifications);

// The function's contract as the implementation prompt shows it: pretty JSON with the record's
// fields in declaration order.
std::string function_contract(const records::FunctionSpecification& function);

// The prompt of the agent that writes candidate `candidate` of `count` for one selected function:
// fixed instructions, the application's details, the brief and the function's contract as
// `function_contract` rendered it, so that the candidates of one function share one rendering.
// Values are inserted as they stand, so a line feed in one spans lines.
std::string implementation_prompt(const SelectedFunction& selected, std::uint64_t candidate, std::uint64_t count,
                                  const records::DiversityBrief& brief, std::string_view contract);

} // namespace kestrune::workflow
