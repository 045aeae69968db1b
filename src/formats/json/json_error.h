#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kestrune::formats::json {

// Where the reader stopped: line counted from 1, column = bytes since the last line feed.
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
};

// A failure of the JSON reader or writer.
struct JsonError {
    std::string message;
    std::optional<Position> position;

    // The message, then " at line {} column {}" when the failure has a position.
    std::string text() const;
};

} // namespace kestrune::formats::json
