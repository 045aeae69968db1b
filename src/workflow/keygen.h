#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <sys/random.h>

#include "platform/crypto.h"
#include "records/error.h"
#include "workflow/cli.h"

namespace kestrune::workflow {

// Where the key file goes: an absolute `--output` as it is, a relative one under the project
// root, and ".kestrune/signing-key.json" under the root when none is given.
std::string key_file_path(std::string_view project_root, const Keygen& options);

// Makes a new Ed25519 signing key from a seed of `random_source` and writes its key file (mode
// 0600), refusing an existing path without `force` before any randomness is asked for; prints
// the closing line on `out`.
[[nodiscard]] records::Result<void> keygen(std::string_view project_root, const Keygen& options, std::ostream& out,
                                           platform::RandomSource random_source = &::getrandom);

} // namespace kestrune::workflow
