#pragma once

#include <ostream>
#include <string>

#include "records/config.h"
#include "records/error.h"
#include "records/evidence.h"

namespace kestrune::workflow {

// The evidence of the project at `root`, whose configuration `config` is already loaded, when it
// is accepted and still matches the project: name, version, every input byte for byte, and the
// source commit. Writes nothing; starts no process but `git`.
[[nodiscard]] records::Result<records::Evidence> verify(const std::string& root, const records::Config& config);

// Loads the configuration of the project at `root`, then verifies its evidence as above.
[[nodiscard]] records::Result<records::Evidence> verify(const std::string& root);

// The `verify` subcommand: verifies the evidence and prints the closing line on `out`.
[[nodiscard]] records::Result<void> verify_subcommand(const std::string& root, std::ostream& out);

} // namespace kestrune::workflow
