#include "workflow/check.h"

#include <utility>

#include "formats/text.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "records/state_paths.h"
#include "workflow/input_map.h"
#include "workflow/source_commit.h"

namespace kestrune::workflow {

using records::Error;
using records::Result;

Result<void> check(const std::string& root, std::ostream& out) {
    TRY_ASSIGN(const records::Config config, records::load(root));
    if (config.checks.empty()) {
        return Unexpected{Error::message("kestrune.toml declares no local checks")};
    }

    std::vector<records::CheckEvidence> outcomes;
    for (const records::Check& declared : config.checks) {
        // Judged only when the check's turn comes: the checks before it have run, and their
        // outcomes are dropped with nothing written.
        if (declared.command.empty()) {
            return Unexpected{Error::message("check " + declared.name + " has an empty command")};
        }
        // The child writes straight to the same terminal, so the line must be out first.
        out << "Checking " << declared.name << "...\n" << std::flush;
        TRY_ASSIGN(const platform::ExitStatus status, platform::run_inherited({declared.command, root}));

        outcomes.push_back({declared.name, declared.command, status.success()});
        if (!status.success()) {
            // Rejected evidence replaces whatever was accepted before, so verify and publish
            // refuse until a run passes again.
            TRY(write_evidence(root, config, std::move(outcomes), false));
            return Unexpected{Error::message("check '" + declared.name + "' failed")};
        }
    }

    TRY(write_evidence(root, config, std::move(outcomes), true));
    out << "All local checks passed. Evidence written to " << records::evidence_path("") << '\n' << std::flush;
    return {};
}

Result<void> write_evidence(const std::string& root, const records::Config& config,
                            std::vector<records::CheckEvidence> checks, bool accepted,
                            const platform::Clock& clock) {
    records::Evidence evidence;
    evidence.schema_version = 1;
    evidence.project = config.project.name;
    evidence.version = config.project.version;
    evidence.source_commit = git_commit(root);
    const auto now = platform::unix_seconds(clock);
    if (!now) {
        return Unexpected{Error::message(std::string(platform::k_clock_before_epoch))};
    }
    evidence.generated_at_unix = *now;
    // Taken after the checks ran: a check that rewrites an input leaves its new digest here.
    TRY_ASSIGN(evidence.inputs, input_hashes(root, config));
    evidence.checks = std::move(checks);
    evidence.accepted = accepted;

    TRY(platform::create_directories(records::state_directory(root)));
    TRY(platform::write_file(records::evidence_path(root), evidence.serialize()));
    return {};
}

} // namespace kestrune::workflow
