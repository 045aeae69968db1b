#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/expected.h"
#include "records/error.h"
#include "records/toml_error.h"

namespace kestrune::records {

// The `[project]` table: the project's identity and where its inputs lie.
struct Project {
    std::string name;
    std::string version;
    std::optional<std::string> repository;
    std::vector<std::string> spec_paths;   // relative to the project root, taken verbatim
    std::vector<std::string> source_paths; // relative to the project root, taken verbatim
};

// One `[[checks]]` table: a local check, run without a shell.
struct Check {
    std::string name;
    std::vector<std::string> command; // the program, then its arguments
};

// The `[release]` table: how a release is made.
struct Release {
    std::vector<std::string> manifest_command; // prints the release manifest on standard output
    std::string artifact;                      // the built executable, relative to the project root
    std::optional<std::string> artifact_name;
};

// The whole `kestrune.toml`.
struct Config {
    std::uint32_t schema_version = 1;
    Project project;
    std::vector<Check> checks;
    std::optional<Release> release;

    // Reads the text of a configuration file; every error carries the text for its report.
    static Expected<Config, TomlError> deserialize(std::string_view text);
};

// Reads `kestrune.toml` in the project root `root`: Error::Io when it cannot be read as text,
// Error::Toml when it does not fit the records, Error::Message for a schema version other than 1.
Result<Config> load(const std::string& root);

} // namespace kestrune::records
