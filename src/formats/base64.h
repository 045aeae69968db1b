#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "formats/expected.h"

namespace kestrune::formats {

// Standard-alphabet Base64 of `bytes` with "=" padding and no line breaks.
std::string base64_encode(std::string_view bytes);
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Decodes standard-alphabet Base64 strictly: padding required and canonical, unused bits of the
// last symbol zero, no white space. Only canonical texts decode, so encoding the result gives the
// input back. The error is one of "Invalid symbol {byte}, offset {offset}.", "Invalid last
// symbol {byte}, offset {offset}.", "Invalid input length: {count}" and "Invalid padding".
Expected<std::string, std::string> base64_decode(std::string_view text);

} // namespace kestrune::formats
