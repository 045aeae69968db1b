#pragma once

#include <cstddef>
#include <string_view>

#include "formats/toml/parser.h"
#include "formats/toml/value.h"

namespace kestrune::formats::toml {

// Reads the integer, float or date-time that starts at `pos` (a digit, a sign, or the "i" of
// "inf" or the "n" of "nan") and moves `pos` past it.
ParseResult<Value::Storage> read_number(std::string_view text, std::size_t& pos);

} // namespace kestrune::formats::toml
