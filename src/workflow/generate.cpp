#include "workflow/generate.h"

#include <optional>

#include "records/config.h"
#include "records/generation_log.h"
#include "records/state_paths.h"
#include "workflow/check.h"
#include "workflow/coding_agent.h"
#include "workflow/diversity_brief.h"
#include "workflow/input_map.h"
#include "workflow/prompts.h"
#include "workflow/selection.h"
#include "workflow/specification_loading.h"

namespace kestrune::workflow {
namespace {

using records::Error;
using records::Result;

constexpr std::string_view k_conformance_tests_function = "conformance-tests";

// What stays fixed for the whole run once the project has been loaded.
struct Run {
    const std::string& root;
    const Generate& options;
    records::Config config;
    std::vector<LoadedSpecification> specifications;
    SpecificationHashes hashes;
};

Result<void> generate_conformance_tests(const Run& run, std::ostream& out) {
    const std::string prompt = conformance_test_prompt(run.specifications);
    if (run.options.dry_run) {
        out << "=== shared conformance-test agent ===\n" << prompt << '\n';
        return {};
    }
    out << "Asking " << run.options.agent << " to create shared conformance tests..." << std::endl;
    TRY(invoke_coding_agent(run.root, run.options.agent, prompt));
    TRY(ensure_specifications_unchanged(run.root, run.specifications, run.hashes));
    // The shared tests are judged by the candidates' checks, so this run is always kept.
    return records::append_generation_record(run.root, k_conformance_tests_function, 0, run.options.agent, true,
                                             std::nullopt);
}

// `contract` is the function's contract as `function_contract` renders it.
Result<void> generate_candidate(const Run& run, const SelectedFunction& selected, std::string_view contract,
                                std::uint64_t candidate, std::ostream& out) {
    const std::string& name = selected.function->name;
    const std::uint64_t count = run.options.count;
    const records::DiversityBrief brief = choose_diversity_brief(name, candidate);
    const std::string prompt = implementation_prompt(selected, candidate, count, brief, contract);
    if (run.options.dry_run) {
        out << "=== " << name << " candidate " << candidate << " of " << count << " ===\n" << prompt << '\n';
        return {};
    }

    const std::string& agent = run.options.agent;
    out << "Asking " << agent << " for " << name << " implementation " << candidate << " of " << count << "..."
        << std::endl;
    // Every input map comes from the configuration loaded at the start, even when an agent has
    // since edited kestrune.toml.
    const records::Config& config = run.config;
    TRY_ASSIGN(const InputMap before, input_hashes(run.root, config));
    TRY(invoke_coding_agent(run.root, agent, prompt));
    TRY(ensure_specifications_unchanged(run.root, run.specifications, run.hashes));
    TRY_ASSIGN(const InputMap after, input_hashes(run.root, config));

    if (before == after) {
        TRY(records::append_generation_record(run.root, name, candidate, agent, false, brief));
        return Unexpected{Error::message("coding agent '" + agent +
                                         "' finished without changing any declared source file for '" +
                                         name + "' candidate " + std::to_string(candidate))};
    }
    // Whatever made the checks fail, the verdict on the candidate is the same; the checks have
    // already shown their own output.
    const bool passed = static_cast<bool>(check(run.root, out));
    TRY(records::append_generation_record(run.root, name, candidate, agent, passed, brief));
    if (!passed) {
        return Unexpected{Error::message(
            "generated implementation " + std::to_string(candidate) + " for '" + name +
            "' did not pass the project's checks; the agent's changes were left in the working tree for review")};
    }
    return {};
}

} // namespace

Result<void> generate(const std::string& root, const Generate& options, std::ostream& out) {
    if (options.count == 0) {
        return Unexpected{Error::message("--count must be at least 1")};
    }
    TRY_ASSIGN(records::Config config, records::load(root));
    TRY_ASSIGN(std::vector<LoadedSpecification> specifications, load_specifications(root, config));
    // Taken before anything else can touch the files, so any later change is caught.
    SpecificationHashes hashes = specification_hashes(specifications);
    for (const LoadedSpecification& loaded : specifications) {
        TRY(validate_specification(loaded.specification));
    }
    const Run run{root, options, std::move(config), std::move(specifications), std::move(hashes)};
    TRY_ASSIGN(const std::vector<SelectedFunction> selection, select_functions(run.specifications, options.functions));

    if (!options.skip_test_generation) {
        TRY(generate_conformance_tests(run, out));
    }
    for (const SelectedFunction& selected : selection) {
        const std::string contract = function_contract(*selected.function);
        // Counted so that the largest count ends without wrapping past it.
        for (std::uint64_t candidate = 1;; ++candidate) {
            TRY(generate_candidate(run, selected, contract, candidate, out));
            if (candidate == options.count) {
                break;
            }
        }
    }

    if (options.dry_run) {
        out << "Dry run only. No agents were started and no files were changed.\n";
    } else {
        out << "Generation complete. Review the code and " << records::generation_log_path("")
            << " before publishing.\n";
    }
    return {};
}

} // namespace kestrune::workflow
