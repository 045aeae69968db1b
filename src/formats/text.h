#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune::formats {

// One step of UTF-8 decoding at a byte position.
struct Utf8Step {
    char32_t code_point = 0; // U+FFFD when the bytes are not valid UTF-8
    std::size_t length = 0;  // bytes consumed: the character, or the maximal invalid subpart
    bool valid = false;
};

// Decodes the character that starts at `pos` (which must be inside `text`). An invalid
// sequence consumes its maximal subpart: the longest prefix that could start a valid character,
// or one byte.
Utf8Step next_utf8(std::string_view text, std::size_t pos);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

bool is_valid_utf8(std::string_view bytes);

// The bytes as text, each maximal invalid subsequence replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Whether the two texts are equal once ASCII letters are folded to one case; other bytes must
// match exactly (header names, content codings).
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Whether `c` is an ASCII letter, or an ASCII decimal digit; any other value (EOF, a byte of a
// multi-byte character) is neither.
bool is_ascii_alpha(int c);
bool is_ascii_digit(int c);

// The value of one ASCII hexadecimal digit (either case), or -1 for any other character.
int hex_digit_value(int c);

// Characters with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t code_point);

// The text without Unicode white space at either end. The text must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// The parts one after another, `separator` between each two of them; empty for no parts.
template <typename Parts>
std::string join(const Parts& parts, std::string_view separator) {
    std::string text;
    bool first = true;
    for (const auto& part : parts) {
        if (!first) {
            text += separator;
        }
        first = false;
        text += part;
    }
    return text;
}

// Joins two paths textually: one "/" between them unless `base` is empty or already ends with
// "/". Nothing is normalised.
std::string join_path(std::string_view base, std::string_view relative);

// `path` itself when absolute, else `root` joined with it.
std::string resolve_path(std::string_view root, std::string_view path);

} // namespace kestrune::formats
