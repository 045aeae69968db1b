#pragma once

#include <ostream>
#include <string>

#include "records/error.h"
#include "workflow/cli.h"

namespace kestrune::workflow {

// The `publish` subcommand: loads the configuration of the project at `root`, verifies that its
// evidence is accepted and current, then signs and sends the release; prints the closing line
// on `out`.
[[nodiscard]] records::Result<void> publish(const std::string& root, const Publish& options, std::ostream& out);

} // namespace kestrune::workflow
