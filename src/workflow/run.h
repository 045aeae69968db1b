#pragma once

#include <ostream>

#include "records/error.h"
#include "workflow/cli.h"

namespace kestrune::workflow {

// Hands the subcommand to the operation that serves it; normal output goes to `out`, and the
// few notes that must not mix with it (an install that waits for another) to `err`.
records::Result<void> run(const Cli& cli, std::ostream& out, std::ostream& err);

} // namespace kestrune::workflow
