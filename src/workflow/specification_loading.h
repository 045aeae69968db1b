#pragma once

#include <string>
#include <vector>

#include "records/config.h"
#include "records/error.h"
#include "records/specification.h"

namespace kestrune::workflow {

// One behavioral specification file as `generate` loaded it.
struct LoadedSpecification {
    // As the listing gave it: the `spec_paths` entry, or the entry joined with the names below
    // it; relative to the project root unless the entry was absolute.
    std::string path;
    // The file's whole text, unchanged; the specification hashes and the conformance-test
    // prompt use it, not the record.
    std::string text;
    records::BehavioralSpecification specification;
};

// Lists every file that the configuration's `spec_paths` name, in path order and each path once,
// and reads and parses those with the extension "toml", one after the other. Fails with the
// listing's error, Error::Io for a file that cannot be read as UTF-8 text, a message naming the
// file for one that does not parse, and a message when no specification is left.
[[nodiscard]] records::Result<std::vector<LoadedSpecification>> load_specifications(
    const std::string& root, const records::Config& config);

// Checks the values that the specification reader leaves unchecked; the first failing check
// gives its message.
[[nodiscard]] records::Result<void> validate_specification(
    const records::BehavioralSpecification& specification);

} // namespace kestrune::workflow
