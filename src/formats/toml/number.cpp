#include "formats/toml/number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace kestrune::formats::toml {
namespace {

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

// Everything a number may be made of; the token is cut here and then checked as a whole.
bool is_number_char(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-' || c == '+' ||
           c == '.';
}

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

// A cursor over one number or date-time; the text after it is the caller's to judge.
class NumberReader {
public:
    NumberReader(std::string_view text, std::size_t& pos) : m_text(text), m_pos(pos) {}

    ParseResult<Value::Storage> read() {
        if (looks_like_date() || looks_like_time()) {
            return date_time();
        }
        return number();
    }

private:
    int peek(std::size_t ahead = 0) const {
        return m_pos + ahead < m_text.size() ? static_cast<unsigned char>(m_text[m_pos + ahead]) : -1;
    }
    SyntaxError error(std::string message) const { return SyntaxError{std::move(message), m_pos}; }

    ParseResult<Value::Storage> number();
    ParseResult<Value::Storage> date_time();
    ParseResult<Time> time();
    bool two_digits(std::size_t at, int& out) const;
    bool looks_like_date() const;
    bool looks_like_time() const;

    std::string_view m_text;
    std::size_t& m_pos;
};

ParseResult<Value::Storage> NumberReader::number() {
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

bool NumberReader::two_digits(std::size_t at, int& out) const {
    const int high = peek(at);
    const int low = peek(at + 1);
    if (!is_digit(high) || !is_digit(low)) {
        return false;
    }
    out = (high - '0') * 10 + (low - '0');
    return true;
}

bool NumberReader::looks_like_date() const {
    return is_digit(peek()) && is_digit(peek(1)) && is_digit(peek(2)) && is_digit(peek(3)) && peek(4) == '-';
}

bool NumberReader::looks_like_time() const { return is_digit(peek()) && is_digit(peek(1)) && peek(2) == ':'; }

ParseResult<Value::Storage> NumberReader::date_time() {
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

ParseResult<Time> NumberReader::time() {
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

} // namespace

ParseResult<Value::Storage> read_number(std::string_view text, std::size_t& pos) {
    return NumberReader(text, pos).read();
}

} // namespace kestrune::formats::toml
