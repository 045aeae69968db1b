#include "workflow/verify.h"

#include "formats/text.h"
#include "platform/fs.h"
#include "records/state_paths.h"
#include "workflow/check.h"
#include "workflow/input_map.h"
#include "workflow/source_commit.h"

namespace kestrune::workflow {

using records::Error;
using records::Evidence;
using records::Result;

Result<Evidence> verify(const std::string& root, const records::Config& config) {
    // Whatever keeps the file from being read, the remedy is the same; the system's text would
    // only distract from it.
    const auto bytes = platform::read_file(records::evidence_path(root));
    if (!bytes) {
        return Unexpected{Error::message("no check evidence; run `kestrune check`")};
    }
    TRY_ASSIGN(Evidence evidence, Evidence::deserialize(*bytes));

    // One message for every mismatch: the remedy does not depend on which one it was.
    const auto stale = [] {
        return Unexpected{Error::message("check evidence is stale; run `kestrune check` again")};
    };
    // Cheapest first: the inputs are hashed only when the record itself can still pass, and git
    // runs last of all.
    if (!evidence.accepted || evidence.project != config.project.name ||
        evidence.version != config.project.version) {
        return stale();
    }
    // A failure to collect or read an input is reported as itself, not as staleness.
    TRY_ASSIGN(const InputMap inputs, input_hashes(root, config));
    if (inputs != evidence.inputs || git_commit(root) != evidence.source_commit) {
        return stale();
    }
    return evidence;
}

Result<Evidence> verify(const std::string& root) {
    TRY_ASSIGN(const records::Config config, records::load(root));
    return verify(root, config);
}

Result<void> verify_subcommand(const std::string& root, std::ostream& out) {
    TRY(verify(root));
    out << "Local evidence is current and accepted.\n" << std::flush;
    return {};
}

} // namespace kestrune::workflow
