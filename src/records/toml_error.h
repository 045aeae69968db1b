#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::records {

// A range of byte offsets in a TOML source text.
struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The value every failed TOML read returns; users see it only through its report.
struct TomlError {
    std::string message;
    std::optional<ByteRange> location;
    std::vector<std::string> key_path; // outermost first
    std::shared_ptr<const std::string> source;

    // The five-line report with line, column, quoted line and carets, or the message alone
    // (and the key path) when the error has no location or no source. Ends with a line feed.
    std::string report() const;
};

} // namespace kestrune::records
