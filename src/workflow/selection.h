#pragma once

#include <map>
#include <string>
#include <vector>

#include "records/error.h"
#include "records/specification.h"
#include "workflow/path_order.h"
#include "workflow/specification_loading.h"

namespace kestrune::workflow {

// One function chosen for implementation candidates: both point into the loaded specifications,
// which outlive the selection.
struct SelectedFunction {
    const records::BehavioralSpecification* specification; // the file that declares it
    const records::FunctionSpecification* function;
};

// Each loaded specification's path mapped to the SHA-256 of its text, in path order.
using SpecificationHashes = std::map<std::string, std::string, PathLess>;

// The functions to generate, in load order and then file order. Without requested names every
// function is selected; with them, each function whose name equals one of them byte for byte.
// Fails when nothing is selected, or when a requested name matches no declared function.
[[nodiscard]] records::Result<std::vector<SelectedFunction>> select_functions(
    const std::vector<LoadedSpecification>& specifications, const std::vector<std::string>& requested);

// The digests of the specification texts as loaded.
SpecificationHashes specification_hashes(const std::vector<LoadedSpecification>& specifications);

// Reads every loaded specification file again and fails at the first whose bytes no longer have
// the digest taken at loading: Error::Io when it cannot be read, a message naming it when it
// changed. Files that were not loaded are never looked at.
[[nodiscard]] records::Result<void> ensure_specifications_unchanged(
    const std::string& root, const std::vector<LoadedSpecification>& specifications,
    const SpecificationHashes& hashes);

} // namespace kestrune::workflow
