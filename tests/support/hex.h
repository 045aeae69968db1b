#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "formats/text.h"

namespace kestrune::testing {

// The bytes that hexadecimal text spells (either case); throws on anything else, failing the test.
inline std::string from_hex(std::string_view hex) {
    const auto nibble = [hex](char c) -> int {
        const int value = formats::hex_digit_value(c);
        if (value < 0) {
            throw std::invalid_argument("not hexadecimal: " + std::string(hex));
        }
        return value;
    };
    if (hex.size() % 2 != 0) {
        throw std::invalid_argument("odd-length hexadecimal: " + std::string(hex));
    }
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return bytes;
}

// The bytes of `hex` in a fixed-size array; throws when the length differs.
template <class Array>
Array array_from_hex(std::string_view hex) {
    const std::string bytes = from_hex(hex);
    Array array{};
    if (bytes.size() != array.size()) {
        throw std::invalid_argument("wrong length for the array: " + std::string(hex));
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        array[i] = static_cast<unsigned char>(bytes[i]);
    }
    return array;
}

} // namespace kestrune::testing
