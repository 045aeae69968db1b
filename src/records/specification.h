#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/expected.h"
#include "records/toml_error.h"

namespace kestrune::records {

// One worked example of a function: one `[[function.examples]]` table.
struct BehaviorExample {
    std::string name;
    std::string given;
    std::string expect;
};

// One public function of the application: one `[[function]]` table.
struct FunctionSpecification {
    std::string name;
    std::string purpose;
    std::string signature; // also read from `rust_signature`
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<std::string> errors;
    std::vector<std::string> requirements;
    std::vector<BehaviorExample> examples;
};

// One behavioral specification file. Only the shape is checked here; the values are checked
// before generation.
struct BehavioralSpecification {
    std::uint32_t schema_version = 0;
    std::string application;
    std::string release; // the application's release version, a plain text
    std::string purpose;
    std::vector<std::string> external_references;
    std::vector<FunctionSpecification> function; // the `[[function]]` tables, in file order

    // Reads the text of a specification file; every error carries the text for its report.
    static Expected<BehavioralSpecification, TomlError> deserialize(std::string_view text);
};

} // namespace kestrune::records
