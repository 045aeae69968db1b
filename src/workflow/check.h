#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "records/config.h"
#include "records/error.h"
#include "records/evidence.h"

namespace kestrune::workflow {

// Runs the declared checks of the project at `root` in order, each in the project root with the
// terminal inherited, stopping at the first failure, and writes the evidence. Prints "Checking
// {name}..." before each check and, when all pass, the closing line.
[[nodiscard]] records::Result<void> check(const std::string& root, std::ostream& out);

// Replaces the evidence file of the project at `root` with the outcomes `checks` and `accepted`,
// the configuration `config` as loaded, the source commit, the time read from `clock` and the
// input map as it is now.
[[nodiscard]] records::Result<void> write_evidence(const std::string& root, const records::Config& config,
                                                   std::vector<records::CheckEvidence> checks, bool accepted,
                                                   const platform::Clock& clock = platform::system_clock());

} // namespace kestrune::workflow
