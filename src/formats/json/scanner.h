#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/expected.h"
#include "formats/json/json_error.h"
#include "formats/json/value.h"

namespace kestrune::formats::json {

template <class T>
using JsonResult = Expected<T, JsonError>;

// Scans the tokens of a complete JSON input and keeps the position of what it has consumed:
// the line (1 + line feeds consumed) and the column (bytes consumed since the last line feed).
// The reader gives the tokens their structure.
class Scanner {
public:
    explicit Scanner(std::string_view input) : m_input(input) {}

    // The next byte, or -1 at the end of the input.
    int peek() const {
        return m_pos < m_input.size() ? static_cast<unsigned char>(m_input[m_pos]) : -1;
    }
    // Consumes one byte; not at the end of the input.
    void bump();
    // Consumes space, tab, line feed and carriage return.
    void skip_whitespace();
    Position position() const { return Position{m_line, m_column}; }

    // A failure at the current position.
    JsonError error_here(std::string message) const;
    // A failure after the offending next byte, which is consumed first.
    JsonError error_after_next(std::string message);

    // Consumes exactly `word` ("true", "false", "null").
    JsonResult<void> read_literal(std::string_view word);
    // Reads the rest of a string whose opening quote was consumed, through its closing quote,
    // decoding escapes into `out`. Control characters, invalid UTF-8 and unpaired surrogate
    // escapes are rejected.
    JsonResult<void> read_string_rest(std::string& out);
    // Reads a number that starts at the next byte: an integer as unsigned or signed 64 bits when
    // it fits, anything else as a double. With `convert` false only its form is checked and
    // null is returned, so that a value beyond the range of a double is no error.
    JsonResult<Value> read_number(bool convert);

    // Whether a number may start with this byte.
    static bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

private:
    JsonResult<std::uint16_t> read_hex4();
    JsonResult<char32_t> read_hex_escape();

    std::string_view m_input;
    std::size_t m_pos = 0;
    std::size_t m_line = 1;
    std::size_t m_column = 0;
};

} // namespace kestrune::formats::json
