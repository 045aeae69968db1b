#include "formats/json/scanner.h"

#include <algorithm>
#include <charconv>

#include "formats/text.h"

namespace kestrune::formats::json {
namespace {

bool is_json_whitespace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// A plain string byte: printable ASCII that needs no escape handling.
bool is_plain_string_byte(unsigned char byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }

// Whether a decimal number token that does not fit a double is too small (rather than too
// large): its first significant digit stands after the decimal point once the exponent is
// applied.
bool is_underflow(std::string_view token) {
    std::size_t pos = token.starts_with('-') ? 1 : 0;
    long long magnitude = 0;
    bool significant = false;
    long long integer_digits = 0;
    while (pos < token.size() && is_digit(token[pos])) {
        if (significant || token[pos] != '0') {
            significant = true;
            ++integer_digits;
        }
        ++pos;
    }
    if (significant) {
        magnitude = integer_digits - 1;
    } else if (pos < token.size() && token[pos] == '.') {
        ++pos;
        long long zeros = 0;
        while (pos < token.size() && token[pos] == '0') {
            ++zeros;
            ++pos;
        }
        magnitude = -(zeros + 1);
    }
    const std::size_t exponent_at = token.find_first_of("eE");
    if (exponent_at != std::string_view::npos) {
        std::size_t e = exponent_at + 1;
        const bool negative = e < token.size() && token[e] == '-';
        if (e < token.size() && (token[e] == '-' || token[e] == '+')) {
            ++e;
        }
        long long exponent = 0;
        for (; e < token.size(); ++e) {
            // Saturate: any exponent this large decides the question on its own.
            exponent = std::min<long long>(exponent * 10 + (token[e] - '0'), 1'000'000'000);
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude < 0;
}

} // namespace

void Scanner::bump() {
    if (m_input[m_pos] == '\n') {
        ++m_line;
        m_column = 0;
    } else {
        ++m_column;
    }
    ++m_pos;
}

void Scanner::skip_whitespace() {
    while (is_json_whitespace(peek())) {
        bump();
    }
}

JsonError Scanner::error_here(std::string message) const { return JsonError{std::move(message), position()}; }

JsonError Scanner::error_after_next(std::string message) {
    if (m_pos < m_input.size()) {
        bump();
    }
    return error_here(std::move(message));
}

JsonResult<void> Scanner::read_literal(std::string_view word) {
    for (char expected : word) {
        if (peek() == -1) {
            return Unexpected{error_here("EOF while parsing a value")};
        }
        if (peek() != static_cast<unsigned char>(expected)) {
            return Unexpected{error_after_next("invalid literal")};
        }
        bump();
    }
    return {};
}

JsonResult<std::uint16_t> Scanner::read_hex4() {
    std::uint16_t unit = 0;
    for (int i = 0; i < 4; ++i) {
        if (peek() == -1) {
            return Unexpected{error_here("EOF while parsing a string")};
        }
        const int digit = hex_digit_value(peek());
        bump();
        if (digit < 0) {
            return Unexpected{error_here("invalid escape")};
        }
        unit = static_cast<std::uint16_t>(unit * 16 + digit);
    }
    return unit;
}

JsonResult<char32_t> Scanner::read_hex_escape() {
    TRY_ASSIGN(const std::uint16_t unit, read_hex4());
    if (unit < 0xD800 || unit > 0xDFFF) {
        return static_cast<char32_t>(unit);
    }
    // Our strings are UTF-8, which cannot hold half of a surrogate pair.
    if (unit >= 0xDC00 || m_input.substr(m_pos, 2) != "\\u") {
        return Unexpected{error_here("unpaired surrogate in hex escape")};
    }
    bump();
    bump();
    TRY_ASSIGN(const std::uint16_t low, read_hex4());
    if (low < 0xDC00 || low > 0xDFFF) {
        return Unexpected{error_here("unpaired surrogate in hex escape")};
    }
    return static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
}

JsonResult<void> Scanner::read_string_rest(std::string& out) {
    while (true) {
        if (m_pos >= m_input.size()) {
            return Unexpected{error_here("EOF while parsing a string")};
        }
        const unsigned char byte = static_cast<unsigned char>(m_input[m_pos]);
        if (is_plain_string_byte(byte)) {
            // Runs of plain bytes hold no line feed, so the column moves by their length.
            std::size_t end = m_pos + 1;
            while (end < m_input.size() && is_plain_string_byte(static_cast<unsigned char>(m_input[end]))) {
                ++end;
            }
            out.append(m_input.substr(m_pos, end - m_pos));
            m_column += end - m_pos;
            m_pos = end;
            continue;
        }
        if (byte == '"') {
            bump();
            return {};
        }
        if (byte == '\\') {
            bump();
            if (peek() == -1) {
                return Unexpected{error_here("EOF while parsing a string")};
            }
            const char escape = m_input[m_pos];
            bump();
            switch (escape) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                TRY_ASSIGN(const char32_t code_point, read_hex_escape());
                append_utf8(out, code_point);
                break;
            }
            default: return Unexpected{error_here("invalid escape")};
            }
            continue;
        }
        if (byte < 0x20) {
            return Unexpected{error_after_next("control character found while parsing a string")};
        }
        const Utf8Step step = next_utf8(m_input, m_pos);
        if (!step.valid) {
            return Unexpected{error_after_next("invalid UTF-8 in string")};
        }
        out.append(m_input.substr(m_pos, step.length));
        m_column += step.length;
        m_pos += step.length;
    }
}

JsonResult<Value> Scanner::read_number(bool convert) {
    const std::size_t start = m_pos;
    const bool negative = peek() == '-';
    if (negative) {
        bump();
    }
    auto digits_required = [this]() -> JsonResult<void> {
        if (peek() == -1) {
            return Unexpected{error_here("EOF while parsing a value")};
        }
        if (!is_digit(peek())) {
            return Unexpected{error_after_next("invalid number")};
        }
        while (is_digit(peek())) {
            bump();
        }
        return {};
    };
    if (peek() == '0') {
        bump();
        if (is_digit(peek())) {
            return Unexpected{error_after_next("invalid number")};
        }
    } else {
        TRY(digits_required());
    }
    bool integer = true;
    if (peek() == '.') {
        bump();
        integer = false;
        TRY(digits_required());
    }
    if (peek() == 'e' || peek() == 'E') {
        bump();
        integer = false;
        if (peek() == '+' || peek() == '-') {
            bump();
        }
        TRY(digits_required());
    }
    if (!convert) {
        return Value();
    }
    const std::string_view token = m_input.substr(start, m_pos - start);
    if (integer) {
        const std::string_view digits = token.substr(negative ? 1 : 0);
        std::uint64_t magnitude = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        (void)end;
        if (ec == std::errc()) {
            if (!negative) {
                return Value(magnitude);
            }
            // -0 has no integer spelling of its own; keep its sign as a double.
            if (magnitude == 0) {
                return Value(-0.0);
            }
            constexpr std::uint64_t k_most_negative = std::uint64_t{1} << 63;
            if (magnitude <= k_most_negative) {
                return Value(static_cast<std::int64_t>(~magnitude + 1));
            }
        }
        // Integers beyond 64 bits are carried as doubles.
    }
    double number = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), number);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        if (!is_underflow(token)) {
            return Unexpected{error_here("number out of range")};
        }
        number = negative ? -0.0 : 0.0;
    }
    return Value(number);
}


} // namespace kestrune::formats::json
