#pragma once

#include <ostream>
#include <string>

#include "records/error.h"
#include "workflow/cli.h"

namespace kestrune::workflow {

// The `generate` subcommand on the project at `root`: loads and validates the behavioral
// specifications, has the coding agent write the shared conformance tests (unless skipped), then
// `count` candidates of every selected function, each checked with the project's own checks and
// recorded in .kestrune/generation.jsonl. The first candidate that changes no input or fails the
// checks ends the run. A dry run prints every prompt under its header instead and changes
// nothing. Progress lines go to `out`, each flushed before the child it announces starts.
[[nodiscard]] records::Result<void> generate(const std::string& root, const Generate& options, std::ostream& out);

} // namespace kestrune::workflow
