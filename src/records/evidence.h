#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "formats/json/reader.h"
#include "formats/json/value.h"
#include "records/error.h"

namespace kestrune::records {

// One check's outcome as the evidence records it.
struct CheckEvidence {
    std::string name;
    std::vector<std::string> command; // the program, then its arguments, as configured
    bool success = false;             // the check's process ended with exit status 0

    // The check as a JSON object with its keys in declaration order.
    formats::json::Value serialize() const;
    // Reads one element of `checks` (object or three-element array form).
    static formats::json::JsonResult<CheckEvidence> deserialize(formats::json::Reader& reader);

    friend bool operator==(const CheckEvidence&, const CheckEvidence&) = default;
};

// The record of the last `check` run, kept in .kestrune/evidence.json.
struct Evidence {
    std::uint32_t schema_version = 1;
    std::string project;
    std::string version;
    std::string source_commit;
    std::uint64_t generated_at_unix = 0;
    std::map<std::string, std::string> inputs; // input path -> SHA-256 of its bytes
    std::vector<CheckEvidence> checks;         // in the order the checks ran
    bool accepted = false;                     // every declared check ran and passed

    // The exact bytes of the evidence file: pretty JSON, keys in declaration order, no final
    // line feed.
    std::string serialize() const;
    // Reads the complete bytes of an evidence file; any failure is an Error::Json.
    static Result<Evidence> deserialize(std::string_view bytes);

    friend bool operator==(const Evidence&, const Evidence&) = default;
};

} // namespace kestrune::records
