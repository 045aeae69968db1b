#include "formats/base64.h"

#include <array>
#include <cstddef>

namespace kestrune::formats {
namespace {

constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char k_pad = '=';
constexpr std::uint8_t k_invalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(k_invalid);
    for (std::size_t i = 0; i < k_alphabet.size(); ++i) {
        table[static_cast<unsigned char>(k_alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> k_decode_table = make_decode_table();

std::uint8_t value_of(char symbol) { return k_decode_table[static_cast<unsigned char>(symbol)]; }

std::string invalid_symbol(std::size_t offset, char byte) {
    return "Invalid symbol " + std::to_string(static_cast<unsigned char>(byte)) + ", offset " +
           std::to_string(offset) + ".";
}

} // namespace

std::string base64_encode(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                    static_cast<unsigned char>(bytes[i + 2]);
        text.push_back(k_alphabet[group >> 18]);
        text.push_back(k_alphabet[(group >> 12) & 0x3F]);
        text.push_back(k_alphabet[(group >> 6) & 0x3F]);
        text.push_back(k_alphabet[group & 0x3F]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) {
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        text.push_back(k_alphabet[group >> 18]);
        text.push_back(k_alphabet[(group >> 12) & 0x3F]);
        text.push_back(rest == 2 ? k_alphabet[(group >> 6) & 0x3F] : k_pad);
        text.push_back(k_pad);
    }
    return text;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Expected<std::string, std::string> base64_decode(std::string_view text) {
    const std::size_t length = text.size();
    const std::size_t remainder = length % 4;

    // A single stray byte after whole groups, typically a line feed, is the likeliest fault, so
    // it is named before anything earlier in the text.
    if (remainder == 1 && text.back() != k_pad && value_of(text.back()) == k_invalid) {
        return Unexpected{invalid_symbol(length - 1, text.back())};
    }

    // Every group but the last is plain data; the last (whole or partial) may carry padding.
    std::size_t body_end = length - remainder;
    if (remainder == 0 && body_end >= 4) {
        body_end -= 4;
    }

    std::string bytes;
    bytes.reserve(length / 4 * 3 + 3);
    for (std::size_t i = 0; i < body_end; i += 4) {
        std::uint32_t group = 0;
        for (std::size_t j = i; j < i + 4; ++j) {
            const std::uint8_t value = value_of(text[j]);
            if (value == k_invalid) {
                return Unexpected{invalid_symbol(j, text[j])};
            }
            group = group << 6 | value;
        }
        bytes.push_back(static_cast<char>(group >> 16));
        bytes.push_back(static_cast<char>(group >> 8));
        bytes.push_back(static_cast<char>(group));
    }

    std::uint32_t group = 0;
    std::size_t symbols = 0;
    std::size_t padding = 0;
    std::size_t first_pad = 0;
    char last_symbol = 0;
    for (std::size_t i = body_end; i < length; ++i) {
        const char byte = text[i];
        if (byte == k_pad) {
            // Padding can only follow two or three symbols of the last group.
            if (i - body_end < 2) {
                return Unexpected{invalid_symbol(i, byte)};
            }
            if (padding == 0) {
                first_pad = i;
            }
            ++padding;
            continue;
        }
        if (padding > 0) {
            return Unexpected{invalid_symbol(first_pad, k_pad)};
        }
        const std::uint8_t value = value_of(byte);
        if (value == k_invalid) {
            return Unexpected{invalid_symbol(i, byte)};
        }
        group |= static_cast<std::uint32_t>(value) << (26 - 6 * symbols);
        last_symbol = byte;
        ++symbols;
    }

    if (length > 0 && symbols < 2) {
        return Unexpected{"Invalid input length: " + std::to_string(body_end + symbols)};
    }
    if ((symbols + padding) % 4 != 0) {
        return Unexpected{std::string("Invalid padding")};
    }
    // The group holds its symbols from bit 31 down; bits past the decoded bytes must be zero so
    // that each byte string has exactly one encoding.
    const std::size_t tail_bytes = symbols * 6 / 8;
    const std::uint32_t unused = 0xFFFFFFFFu >> (tail_bytes * 8);
    if ((group & unused) != 0) {
        return Unexpected{"Invalid last symbol " + std::to_string(static_cast<unsigned char>(last_symbol)) +
                          ", offset " + std::to_string(body_end + symbols - 1) + "."};
    }
    for (std::size_t i = 0; i < tail_bytes; ++i) {
        bytes.push_back(static_cast<char>(group >> (24 - 8 * i)));
    }
    return bytes;
}

} // namespace kestrune::formats
