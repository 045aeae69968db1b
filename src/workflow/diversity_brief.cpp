#include "workflow/diversity_brief.h"

#include "platform/sha256.h"

namespace kestrune::workflow {
namespace {

// Each field walks its table from a start taken from one digest byte, by a step that is prime to
// the table's size, so every phrase of a table comes up once in each run of `size` candidates.
template <std::size_t Size>
std::string_view pick(const std::array<std::string_view, Size>& phrases, std::uint8_t start,
                      std::uint64_t step, std::uint64_t offset) {
    return phrases[(start + step * offset) % Size];
}

} // namespace

records::DiversityBrief choose_diversity_brief(std::string_view function_name, std::uint64_t candidate) {
    platform::Sha256 hasher;
    hasher.update(function_name);
    const std::array<std::uint8_t, 32> digest = hasher.finish();
    const std::uint64_t offset = candidate == 0 ? 0 : candidate - 1;
    return records::DiversityBrief{
        .algorithm = pick(k_algorithm_phrases, digest[0], 1, offset),
        .control_flow = pick(k_control_flow_phrases, digest[1], 2, offset),
        .data_representation = pick(k_data_representation_phrases, digest[2], 3, offset),
        .validation = pick(k_validation_phrases, digest[3], 4, offset),
        .engineering_priority = pick(k_engineering_priority_phrases, digest[4], 1, offset),
        .dependency_policy = pick(k_dependency_policy_phrases, digest[5], 2, offset),
    };
}

} // namespace kestrune::workflow
