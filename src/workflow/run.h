#pragma once

#include <ostream>

#include "records/error.h"
#include "workflow/cli.h"

namespace kestrune::workflow {

// Hands the subcommand to the operation that serves it; normal output goes to `out`.
records::Result<void> run(const Cli& cli, std::ostream& out);

} // namespace kestrune::workflow
