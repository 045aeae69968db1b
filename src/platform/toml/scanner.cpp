#include "platform/toml/scanner.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/text.h"

namespace kestrune::platform::toml {
namespace {

// Tab is the one control character that strings and comments may hold.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_radix_digit(int c, int radix) {
    switch (radix) {
    case 2: return c == '0' || c == '1';
    case 8: return c >= '0' && c <= '7';
    case 16: return is_hex_digit(c);
    default: return is_digit(c);
    }
}

bool is_bare_key_char(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}

// Everything a number may be made of; the token is cut here and then checked as a whole.
bool is_number_char(int c) { return is_bare_key_char(c) || c == '+' || c == '.'; }

// Copies digits of `radix` from `token` at `pos` into `out`, leaving out underscores, which may
// only stand between two digits. False when there is no digit or an underscore is misplaced.
bool read_digits(std::string_view token, std::size_t& pos, int radix, std::string& out) {
    const std::size_t begin = pos;
    bool after_digit = false;
    while (pos < token.size()) {
        const char c = token[pos];
        if (is_radix_digit(c, radix)) {
            out.push_back(c);
            after_digit = true;
        } else if (c == '_' && after_digit) {
            after_digit = false;
        } else {
            break;
        }
        ++pos;
    }
    return pos > begin && after_digit;
}

bool is_leap_year(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int days_in_month(int year, int month) {
    static constexpr int k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : k_days[month - 1];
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
    if (is_digit(c) && (looks_like_date() || looks_like_time())) {
        TRY_ASSIGN(Value::Storage storage, date_time());
        return made(std::move(storage));
    }
    if (is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') {
        TRY_ASSIGN(Value::Storage storage, number());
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

ParseResult<Value::Storage> Scanner::number() {
    const std::size_t start = m_pos;
    while (is_number_char(peek())) {
        ++m_pos;
    }
    const std::string_view token = m_text.substr(start, m_pos - start);
    auto fail = [&](const char* message) { return Unexpected{SyntaxError{message, start}}; };

    const bool has_sign = !token.empty() && (token[0] == '+' || token[0] == '-');
    const bool negative = has_sign && token[0] == '-';
    const std::string_view rest = token.substr(has_sign ? 1 : 0);
    if (rest == "inf") {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (rest == "nan") {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return negative ? -nan : nan;
    }

    std::string digits;
    std::size_t pos = 0;
    if (!has_sign && rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'o' || rest[1] == 'b')) {
        const int radix = rest[1] == 'x' ? 16 : rest[1] == 'o' ? 8 : 2;
        pos = 2;
        if (!read_digits(rest, pos, radix, digits) || pos != rest.size()) {
            return fail("invalid number");
        }
        std::int64_t value = 0;
        const auto [end, code] = std::from_chars(digits.data(), digits.data() + digits.size(), value, radix);
        if (code != std::errc{}) {
            return fail("integer out of range");
        }
        return value;
    }

    if (negative) {
        digits.push_back('-');
    }
    if (!read_digits(rest, pos, 10, digits)) {
        return fail("invalid number");
    }
    if (rest[0] == '0' && pos > 1) {
        return fail("leading zeros are not allowed");
    }
    bool is_float = false;
    if (pos < rest.size() && rest[pos] == '.') {
        is_float = true;
        digits.push_back('.');
        ++pos;
        if (!read_digits(rest, pos, 10, digits)) {
            return fail("invalid number");
        }
    }
    if (pos < rest.size() && (rest[pos] == 'e' || rest[pos] == 'E')) {
        is_float = true;
        digits.push_back('e');
        ++pos;
        if (pos < rest.size() && (rest[pos] == '+' || rest[pos] == '-')) {
            digits.push_back(rest[pos]);
            ++pos;
        }
        if (!read_digits(rest, pos, 10, digits)) {
            return fail("invalid number");
        }
    }
    if (pos != rest.size()) {
        return fail("invalid number");
    }

    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    if (!is_float) {
        std::int64_t value = 0;
        if (std::from_chars(first, last, value).ec != std::errc{}) {
            return fail("integer out of range");
        }
        return value;
    }
    double value = 0;
    if (std::from_chars(first, last, value).ec != std::errc{}) {
        // Out of range either way: a value too small rounds to zero as it does elsewhere, but one
        // too large has no binary64 value at all.
        value = std::strtod(digits.c_str(), nullptr);
        if (std::isinf(value)) {
            return fail("float out of range");
        }
    }
    return value;
}

bool Scanner::two_digits(std::size_t at, int& out) const {
    const int high = peek(at);
    const int low = peek(at + 1);
    if (!is_digit(high) || !is_digit(low)) {
        return false;
    }
    out = (high - '0') * 10 + (low - '0');
    return true;
}

bool Scanner::looks_like_date() const {
    return is_digit(peek()) && is_digit(peek(1)) && is_digit(peek(2)) && is_digit(peek(3)) && peek(4) == '-';
}

bool Scanner::looks_like_time() const { return is_digit(peek()) && is_digit(peek(1)) && peek(2) == ':'; }

ParseResult<Value::Storage> Scanner::date_time() {
    DateTime value;
    if (looks_like_date()) {
        Date date;
        int century = 0;
        int year = 0;
        if (!two_digits(0, century) || !two_digits(2, year) || peek(4) != '-' || !two_digits(5, date.month) ||
            peek(7) != '-' || !two_digits(8, date.day)) {
            return Unexpected{error("invalid date")};
        }
        date.year = century * 100 + year;
        if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > days_in_month(date.year, date.month)) {
            return Unexpected{error("invalid date")};
        }
        m_pos += 10;
        value.date = date;
        const int separator = peek();
        const bool has_time = separator == 'T' || separator == 't' ||
                              (separator == ' ' && is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':');
        if (!has_time) {
            return value;
        }
        ++m_pos;
        TRY_ASSIGN(value.time, time());
        const int zone = peek();
        if (zone == 'Z' || zone == 'z') {
            ++m_pos;
            value.offset_minutes = 0;
        } else if (zone == '+' || zone == '-') {
            int hours = 0;
            int minutes = 0;
            if (!two_digits(1, hours) || peek(3) != ':' || !two_digits(4, minutes) || hours > 23 || minutes > 59) {
                return Unexpected{error("invalid time offset")};
            }
            m_pos += 6;
            value.offset_minutes = static_cast<std::int16_t>((zone == '-' ? -1 : 1) * (hours * 60 + minutes));
        }
        return value;
    }
    TRY_ASSIGN(value.time, time());
    return value;
}

ParseResult<Time> Scanner::time() {
    Time time;
    if (!two_digits(0, time.hour) || peek(2) != ':' || !two_digits(3, time.minute) || peek(5) != ':' ||
        !two_digits(6, time.second)) {
        return Unexpected{error("invalid time")};
    }
    // A second of 60 is a leap second.
    if (time.hour > 23 || time.minute > 59 || time.second > 60) {
        return Unexpected{error("invalid time")};
    }
    m_pos += 8;
    if (peek() == '.') {
        if (!is_digit(peek(1))) {
            return Unexpected{error("invalid time")};
        }
        ++m_pos;
        std::uint32_t scale = 100'000'000;
        while (is_digit(peek())) {
            time.nanosecond += static_cast<std::uint32_t>(peek() - '0') * scale;
            scale /= 10;
            ++m_pos;
        }
    }
    return time;
}

} // namespace kestrune::platform::toml
