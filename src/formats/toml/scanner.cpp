#include "formats/toml/scanner.h"

#include <algorithm>

#include "formats/text.h"
#include "formats/toml/number.h"

namespace kestrune::formats::toml {
namespace {

// Tab is the one control character that strings and comments may hold.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_bare_key_char(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}

} // namespace

void Scanner::skip_whitespace() {
    while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t')) {
        ++m_pos;
    }
}

bool Scanner::at_newline() const {
    const int c = peek();
    return c == '\n' || (c == '\r' && peek(1) == '\n');
}

void Scanner::skip_newline() { m_pos += peek() == '\r' ? 2 : 1; }

ParseResult<void> Scanner::skip_comment() {
    ++m_pos;
    while (m_pos < m_text.size()) {
        const auto c = static_cast<unsigned char>(m_text[m_pos]);
        if (c == '\n' || (c == '\r' && peek(1) == '\n')) {
            break;
        }
        if (is_control(c)) {
            return Unexpected{error("control character in comment")};
        }
        ++m_pos;
    }
    return {};
}

ParseResult<void> Scanner::finish_line() {
    skip_whitespace();
    if (peek() == '#') {
        TRY(skip_comment());
    }
    if (at_end()) {
        return {};
    }
    if (!at_newline()) {
        return Unexpected{error("expected newline")};
    }
    skip_newline();
    return {};
}

ParseResult<void> Scanner::skip_blank() {
    for (;;) {
        skip_whitespace();
        if (peek() == '#') {
            TRY(skip_comment());
        } else if (at_newline()) {
            skip_newline();
        } else {
            return {};
        }
    }
}

ParseResult<void> Scanner::key(std::vector<KeyPart>& parts) {
    parts.clear();
    for (;;) {
        TRY_ASSIGN(KeyPart part, simple_key());
        parts.push_back(std::move(part));
        skip_whitespace();
        if (peek() != '.') {
            return {};
        }
        ++m_pos;
        skip_whitespace();
    }
}

ParseResult<KeyPart> Scanner::simple_key() {
    const std::size_t start = m_pos;
    const int c = peek();
    if (c == '"' || c == '\'') {
        if (peek(1) == c && peek(2) == c) {
            return Unexpected{error("multi-line strings cannot be keys")};
        }
        TRY_ASSIGN(std::string_view text, c == '"' ? basic_string() : literal_string());
        return KeyPart{text, Span{start, m_pos}};
    }
    while (is_bare_key_char(peek())) {
        ++m_pos;
    }
    if (m_pos == start) {
        return Unexpected{error("expected a key")};
    }
    return KeyPart{m_text.substr(start, m_pos - start), Span{start, m_pos}};
}

ParseResult<Value> Scanner::scalar() {
    const std::size_t start = m_pos;
    const int c = peek();
    auto made = [&](Value::Storage storage) { return Value(std::move(storage), Span{start, m_pos}); };
    if (c == '"') {
        const bool multiline = peek(1) == '"' && peek(2) == '"';
        TRY_ASSIGN(std::string_view text, multiline ? multiline_basic_string() : basic_string());
        return made(text);
    }
    if (c == '\'') {
        const bool multiline = peek(1) == '\'' && peek(2) == '\'';
        TRY_ASSIGN(std::string_view text, multiline ? multiline_literal_string() : literal_string());
        return made(text);
    }
    if (m_text.substr(m_pos, 4) == "true") {
        m_pos += 4;
        return made(true);
    }
    if (m_text.substr(m_pos, 5) == "false") {
        m_pos += 5;
        return made(false);
    }
    if (is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') {
        TRY_ASSIGN(Value::Storage storage, read_number(m_text, m_pos));
        return made(std::move(storage));
    }
    return Unexpected{error("expected a value")};
}

ParseResult<std::string_view> Scanner::basic_string() {
    const std::size_t start = ++m_pos;
    m_buffer.clear();
    for (;;) {
        const std::size_t run = m_pos;
        while (m_pos < m_text.size()) {
            const auto c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '"' || c == '\\' || is_control(c)) {
                break;
            }
            ++m_pos;
        }
        const int c = peek();
        if (c == '"' && run == start) {
            // No escapes: the text is the document's own.
            ++m_pos;
            return m_text.substr(start, m_pos - 1 - start);
        }
        m_buffer.append(m_text, run, m_pos - run);
        if (c == '"') {
            ++m_pos;
            return m_document.keep(m_buffer);
        }
        if (c == '\\') {
            TRY(escape(m_buffer));
            continue;
        }
        if (c == -1 || at_newline()) {
            return Unexpected{error("unterminated string")};
        }
        return Unexpected{error("control character in string")};
    }
}

ParseResult<std::string_view> Scanner::multiline_basic_string() {
    m_pos += 3;
    // A newline right after the opening delimiter is not part of the string.
    if (at_newline()) {
        skip_newline();
    }
    const std::size_t start = m_pos;
    bool escaped = false;
    m_buffer.clear();
    for (;;) {
        const std::size_t run = m_pos;
        while (m_pos < m_text.size()) {
            const auto c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '"' || c == '\\' || (is_control(c) && c != '\n' && !at_newline())) {
                break;
            }
            ++m_pos;
        }
        m_buffer.append(m_text, run, m_pos - run);
        const int c = peek();
        if (c == '"') {
            std::size_t quotes = 1;
            while (peek(quotes) == '"') {
                ++quotes;
            }
            if (quotes >= 3) {
                // Up to two quotes may stand right before the closing delimiter; any further one
                // is left for the caller to refuse.
                const std::size_t content = std::min<std::size_t>(quotes - 3, 2);
                m_buffer.append(content, '"');
                m_pos += content;
                // Without escapes the text is the document's own.
                const std::string_view text = escaped ? m_document.keep(m_buffer) : m_text.substr(start, m_pos - start);
                m_pos += 3;
                return text;
            }
            m_buffer.append(quotes, '"');
            m_pos += quotes;
            continue;
        }
        if (c == '\\') {
            escaped = true;
            // A backslash ending a line swallows the line break and all white space after it.
            std::size_t after = m_pos + 1;
            while (after < m_text.size() && (m_text[after] == ' ' || m_text[after] == '\t')) {
                ++after;
            }
            const std::size_t saved = m_pos;
            m_pos = after;
            if (at_newline()) {
                for (;;) {
                    skip_whitespace();
                    if (!at_newline()) {
                        break;
                    }
                    skip_newline();
                }
                continue;
            }
            m_pos = saved;
            TRY(escape(m_buffer));
            continue;
        }
        if (c == -1) {
            return Unexpected{error("unterminated string")};
        }
        return Unexpected{error("control character in string")};
    }
}

ParseResult<std::string_view> Scanner::literal_string() {
    const std::size_t start = ++m_pos;
    while (m_pos < m_text.size()) {
        const auto c = static_cast<unsigned char>(m_text[m_pos]);
        if (c == '\'') {
            ++m_pos;
            return m_text.substr(start, m_pos - 1 - start);
        }
        if (is_control(c)) {
            if (at_newline()) {
                break;
            }
            return Unexpected{error("control character in string")};
        }
        ++m_pos;
    }
    return Unexpected{error("unterminated string")};
}

ParseResult<std::string_view> Scanner::multiline_literal_string() {
    m_pos += 3;
    if (at_newline()) {
        skip_newline();
    }
    const std::size_t start = m_pos;
    for (;;) {
        while (m_pos < m_text.size()) {
            const auto c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '\'' || (is_control(c) && c != '\n' && !at_newline())) {
                break;
            }
            ++m_pos;
        }
        const int c = peek();
        if (c == '\'') {
            std::size_t quotes = 1;
            while (peek(quotes) == '\'') {
                ++quotes;
            }
            if (quotes >= 3) {
                // Literal text has no escapes, so the content is the source text itself.
                const std::size_t content = std::min<std::size_t>(quotes - 3, 2);
                m_pos += content;
                const std::string_view text = m_text.substr(start, m_pos - start);
                m_pos += 3;
                return text;
            }
            m_pos += quotes;
            continue;
        }
        if (c == -1) {
            return Unexpected{error("unterminated string")};
        }
        return Unexpected{error("control character in string")};
    }
}

ParseResult<void> Scanner::escape(std::string& out) {
    const std::size_t start = m_pos;
    const int c = peek(1);
    m_pos += 2;
    switch (c) {
    case 'b': out.push_back('\b'); return {};
    case 't': out.push_back('\t'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'r': out.push_back('\r'); return {};
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case 'u':
    case 'U': {
        const std::size_t digits = c == 'u' ? 4 : 8;
        char32_t code_point = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const int digit = peek();
            if (!is_hex_digit(digit)) {
                return Unexpected{SyntaxError{"invalid unicode escape", start}};
            }
            code_point = code_point * 16 +
                         static_cast<char32_t>(is_digit(digit) ? digit - '0' : (digit | 0x20) - 'a' + 10);
            ++m_pos;
        }
        if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
            return Unexpected{SyntaxError{"invalid unicode escape: not a Unicode scalar value", start}};
        }
        append_utf8(out, code_point);
        return {};
    }
    default: return Unexpected{SyntaxError{"invalid escape sequence", start}};
    }
}
} // namespace kestrune::formats::toml
