#pragma once

#include <span>
#include <string>
#include <string_view>

#include "formats/json/value.h"

namespace kestrune::formats::json {

// The pretty form for files and prompts meant for people: two spaces of indentation per level,
// one member or element per line, members in the object's own order, "{}" and "[]" for empty
// containers, and no line feed after the last bracket.
std::string render_pretty(const Value& value);

// One member of an object whose values are all strings.
struct TextMember {
    std::string_view key;
    std::string_view text;
};

// An object of string members, in the given order, exactly as `render_pretty` writes it, but
// without building a `Value` first: for small documents written once for each of many items.
std::string render_pretty_text_object(std::span<const TextMember> members);

// The compact form for request bodies and log lines: no white space between tokens, and the
// members of every object, at every depth, in ascending byte order of their keys.
std::string render_compact_sorted(const Value& value);

// Appends `text` as a JSON string: quotation mark and backslash escaped, \b \f \n \r \t for
// those controls, \u00xx for the other characters below U+0020, everything else as UTF-8.
// Invalid UTF-8 is written as U+FFFD so that the output is always valid JSON.
void append_quoted(std::string& out, std::string_view text);

// Appends a number in the form the writers use: integers in decimal; a double in its shortest
// round-trip form, with ".0" added when it would otherwise read back as an integer, and null
// when it is not finite.
void append_number(std::string& out, const Value& number);

} // namespace kestrune::formats::json
