#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "formats/toml/parser.h"
#include "formats/toml/value.h"

namespace kestrune::formats::toml {

// One part of a dotted key, decoded, with the range it was written at (quotes included).
struct KeyPart {
    std::string_view text; // lives as long as the document
    Span span;
};

// The lexical half of the TOML reader: a cursor over the document's text that reads whitespace,
// comments, keys and scalar values. The text must already be known to be valid UTF-8, so only
// ASCII needs checking here. Texts without escapes are views of the document's text; decoded
// ones are kept by the document.
class Scanner {
public:
    Scanner(Document& document, std::size_t start) : m_document(document), m_text(document.text()), m_pos(start) {}

    std::size_t position() const { return m_pos; }
    bool at_end() const { return m_pos >= m_text.size(); }
    // The byte `ahead` places on, or -1 past the end (NUL is a real, if always invalid, byte).
    int peek(std::size_t ahead = 0) const {
        return m_pos + ahead < m_text.size() ? static_cast<unsigned char>(m_text[m_pos + ahead]) : -1;
    }
    void advance(std::size_t count = 1) { m_pos += count; }

    SyntaxError error(std::string message) const { return SyntaxError{std::move(message), m_pos}; }

    // Spaces and tabs.
    void skip_whitespace();
    // A line feed, or a carriage return and a line feed.
    bool at_newline() const;
    void skip_newline();
    // Whitespace, then an optional comment, then a newline or the end of the text.
    ParseResult<void> finish_line();
    // Whitespace, comments and newlines, as allowed between the elements of an array.
    ParseResult<void> skip_blank();

    // A key of one or more parts joined by dots; `parts` is cleared first.
    ParseResult<void> key(std::vector<KeyPart>& parts);

    // A string, integer, float, boolean or date-time.
    ParseResult<Value> scalar();

private:
    ParseResult<void> skip_comment();
    ParseResult<KeyPart> simple_key();
    ParseResult<std::string_view> basic_string();
    ParseResult<std::string_view> multiline_basic_string();
    ParseResult<std::string_view> literal_string();
    ParseResult<std::string_view> multiline_literal_string();
    ParseResult<void> escape(std::string& out);

    Document& m_document;
    std::string_view m_text;
    std::size_t m_pos;
    std::string m_buffer; // decoded text on its way into the document; reused
};

} // namespace kestrune::formats::toml
