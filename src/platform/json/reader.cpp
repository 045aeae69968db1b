/*
 * Parses JSON text from a string_view, tracking byte position, line and column so that every error
 * carries the place where reading stopped. Values are read either as generic Value trees
 * (read_value and skip_value, both through read_any) or by typed readers (read_string, read_bool,
 * read_u32, read_u64, read_string_map, read_sequence, read_struct), which on a type mismatch read
 * the offending value and name it in the error. Reading a key leaves a pending colon that the next
 * begin_value consumes, so each key must be followed by a value read. Each container raises the
 * depth on entry, and next_key or next_element lowers it when they consume the closing bracket.
 * parse reads one value and then needs finish to find nothing but whitespace.
 */
#include "platform/json/reader.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <numeric>

#include "platform/json/writer.h"
#include "platform/text.h"

namespace kestrune::platform::json {
namespace {

// Only the four JSON whitespace bytes count, and peek's -1 at the end of input matches none of
// them, so whitespace loops stop there.
bool is_whitespace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Gives the value of one hex digit in either case, or -1 for any other byte, which read_hex4
// reports as an invalid escape.
int hex_value(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A plain string byte: printable ASCII that needs no escape handling.
bool is_plain_string_byte(unsigned char byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }

// Whether a decimal number token that does not fit a double is too small (rather than too
// large): its first significant digit stands after the decimal point once the exponent is
// applied.
bool is_underflow(std::string_view token) {
    // `magnitude` becomes the decimal exponent of the first significant digit; the token has
    // already passed read_number's grammar check, so only digits, one point and one exponent can
    // appear.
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
    // Example: "123e-400" gives 2 - 400 = -398, an underflow; "0.001e2" gives -3 + 2 = -1, also an
    // underflow; "1e400" gives 0 + 400, an overflow.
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
    // A valid token has at most one e or E, and it comes after the mantissa, so the first match is
    // the exponent marker.
    const std::size_t exponent_at = token.find_first_of("eE");
    if (exponent_at != std::string_view::npos) {
        std::size_t e = exponent_at + 1;
        const bool negative = e < token.size() && token[e] == '-';
        if (e < token.size() && (token[e] == '-' || token[e] == '+')) {
            ++e;
        }
        long long exponent = 0;
        // Only digits follow the optional sign here, because read_number required at least one
        // digit and nothing else.
        for (; e < token.size(); ++e) {
            // Saturate: any exponent this large decides the question on its own.
            exponent = std::min<long long>(exponent * 10 + (token[e] - '0'), 1'000'000'000);
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude < 0;
}

// Keeps one member per key: the first one's place with the last one's value.
void merge_repeated_keys(Value::Object& members) {
    // With fewer than two members no key can repeat.
    if (members.size() < 2) {
        return;
    }
    // Indices are sorted by key, and stable_sort keeps equal keys in input order, so the first
    // index of each run is the earliest member and the last is the latest. Example: a=1, b=2, a=3
    // gives order [0, 2, 1]; member 0 takes value 3 and member 2 is dropped, leaving a=3, b=2.
    std::vector<std::size_t> order(members.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return members[a].key < members[b].key;
    });
    std::vector<bool> drop(members.size(), false);
    bool any = false;
    for (std::size_t start = 0; start < order.size();) {
        std::size_t end = start + 1;
        while (end < order.size() && members[order[end]].key == members[order[start]].key) {
            drop[order[end]] = true;
            ++end;
        }
        if (end - start > 1) {
            any = true;
            members[order[start]].value = std::move(members[order[end - 1]].value);
        }
        start = end;
    }
    // Without any repeat, no member moves.
    if (!any) {
        return;
    }
    // Compaction moves the kept members forward in their original order, so each key keeps the
    // place where it first appeared.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (!drop[i]) {
            if (kept != i) {
                members[kept] = std::move(members[i]);
            }
            ++kept;
        }
    }
    members.resize(kept);
}

// Wording for a value found where another type was expected; arrays and objects are only named, so
// their content is never needed.
std::string describe(const Value& value) {
    std::string text;
    switch (value.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Boolean: return *value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Unsigned:
    case Value::Kind::Signed:
        text = "integer `";
        append_number(text, value);
        return text + "`";
    case Value::Kind::Float:
        text = "floating point `";
        append_number(text, value);
        return text + "`";
    case Value::Kind::String:
        text = "string ";
        append_quoted(text, *value.as_string());
        return text;
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
    }
    return text;
}

} // namespace

// The byte is widened as unsigned, so bytes 0x80 to 0xFF stay positive and -1 can only mean the
// end of input.
int Reader::peek() const {
    return m_pos < m_input.size() ? static_cast<unsigned char>(m_input[m_pos]) : -1;
}

// The caller must ensure a byte remains, because nothing here checks. A line feed starts a new
// line at column 0.
void Reader::bump() {
    if (m_input[m_pos] == '\n') {
        ++m_line;
        m_column = 0;
    } else {
        ++m_column;
    }
    ++m_pos;
}

void Reader::skip_whitespace() {
    while (is_whitespace(peek())) {
        bump();
    }
}

JsonError Reader::error_here(std::string message) const { return JsonError{std::move(message), position()}; }

// The offending byte is consumed first, so the reported position lies just past it; at the end of
// input the position stays at the end.
JsonError Reader::error_after_next(std::string message) {
    if (m_pos < m_input.size()) {
        bump();
    }
    return error_here(std::move(message));
}

JsonError Reader::wrong_type(std::string_view found, std::string_view expected) const {
    return error_here("invalid type: " + std::string(found) + ", expected " + std::string(expected));
}

// The colon owed after a key is consumed here, before the value's first byte, so no value reader
// has to deal with it. The first byte is returned without being consumed, or -1 at the end.
JsonResult<int> Reader::begin_value() {
    if (m_pending_colon) {
        skip_whitespace();
        if (peek() == -1) {
            return Unexpected{error_here("EOF while parsing an object")};
        }
        if (peek() != ':') {
            return Unexpected{error_after_next("expected `:`")};
        }
        bump();
        m_pending_colon = false;
    }
    skip_whitespace();
    return peek();
}

// Depth is counted before the check, so only a container that would stand deeper than k_max_depth
// fails; the matching decrement is made by next_key or next_element on the closing bracket.
JsonResult<void> Reader::enter() {
    if (++m_depth > k_max_depth) {
        return Unexpected{error_here("recursion limit exceeded")};
    }
    return {};
}

// Returns an empty optional once it has consumed `}`. Otherwise it reads the quoted key, records
// in m_key_end where the key ended, and leaves the colon pending for begin_value.
JsonResult<std::optional<std::string>> Reader::next_key(bool first) {
    skip_whitespace();
    if (peek() == -1) {
        return Unexpected{error_here("EOF while parsing an object")};
    }
    if (peek() == '}') {
        bump();
        --m_depth;
        return std::optional<std::string>();
    }
    // After the first member, a comma is required, and a `}` right after that comma is a trailing
    // comma.
    if (!first) {
        if (peek() != ',') {
            return Unexpected{error_after_next("expected `,` or `}`")};
        }
        bump();
        skip_whitespace();
        if (peek() == -1) {
            return Unexpected{error_here("EOF while parsing an object")};
        }
        if (peek() == '}') {
            return Unexpected{error_after_next("trailing comma")};
        }
    }
    if (peek() != '"') {
        return Unexpected{error_after_next("key must be a string")};
    }
    bump();
    std::string key;
    TRY(read_string_body(key));
    m_key_end = position();
    m_pending_colon = true;
    return std::optional<std::string>(std::move(key));
}

// Returns true with the reader standing before the next element's first byte, or false after
// consuming `]`; from the second element on, a comma must separate them.
JsonResult<bool> Reader::next_element(bool first) {
    skip_whitespace();
    if (peek() == -1) {
        return Unexpected{error_here("EOF while parsing a list")};
    }
    if (peek() == ']') {
        bump();
        --m_depth;
        return false;
    }
    if (!first) {
        if (peek() != ',') {
            return Unexpected{error_after_next("expected `,` or `]`")};
        }
        bump();
        skip_whitespace();
        if (peek() == ']') {
            return Unexpected{error_after_next("trailing comma")};
        }
    }
    return true;
}

// The caller's already-seen first byte is checked again with the rest. Example: "nul" at the end
// of input is an EOF error, and "nulx" is an invalid literal reported past the x.
JsonResult<void> Reader::read_literal(std::string_view word) {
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

// Each digit is consumed before it is checked, so an invalid escape is reported just past the bad
// byte. Example: "00e9" gives 0xE9.
JsonResult<std::uint16_t> Reader::read_hex4() {
    std::uint16_t unit = 0;
    for (int i = 0; i < 4; ++i) {
        if (peek() == -1) {
            return Unexpected{error_here("EOF while parsing a string")};
        }
        const int digit = hex_value(peek());
        bump();
        if (digit < 0) {
            return Unexpected{error_here("invalid escape")};
        }
        unit = static_cast<std::uint16_t>(unit * 16 + digit);
    }
    return unit;
}

JsonResult<char32_t> Reader::read_hex_escape() {
    TRY_ASSIGN(const std::uint16_t unit, read_hex4());
    if (unit < 0xD800 || unit > 0xDFFF) {
        return static_cast<char32_t>(unit);
    }
    // Our strings are UTF-8, which cannot hold half of a surrogate pair.
    if (unit >= 0xDC00 || m_input.substr(m_pos, 2) != "\\u") {
        return Unexpected{error_here("unpaired surrogate in hex escape")};
    }
    // Steps over the backslash and the u of the second escape, whose presence the check above
    // confirmed.
    bump();
    bump();
    TRY_ASSIGN(const std::uint16_t low, read_hex4());
    if (low < 0xDC00 || low > 0xDFFF) {
        return Unexpected{error_here("unpaired surrogate in hex escape")};
    }
    return static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
}

// Expects the opening quote already consumed; it appends the decoded content to `out` and consumes
// the closing quote. Escapes are decoded, raw bytes below 0x20 are refused, and bytes above 0x7F
// must form valid UTF-8.
JsonResult<void> Reader::read_string_body(std::string& out) {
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
            // peek has just ruled out the end of input, so the escape byte can be read directly.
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
        // JSON requires control characters inside a string to be escaped.
        if (byte < 0x20) {
            return Unexpected{error_after_next("control character found while parsing a string")};
        }
        // Column counts bytes, so a multi-byte character moves it by its full length.
        const Utf8Step step = next_utf8(m_input, m_pos);
        if (!step.valid) {
            return Unexpected{error_after_next("invalid UTF-8 in string")};
        }
        out.append(m_input.substr(m_pos, step.length));
        m_column += step.length;
        m_pos += step.length;
    }
}

// Checks the JSON number grammar. With `convert` false it returns a null Value and only moves past
// the token, which is how skipped values are handled. A leading zero followed by a digit, as in
// "012", is refused.
JsonResult<Value> Reader::read_number(bool convert) {
    const std::size_t start = m_pos;
    const bool negative = peek() == '-';
    if (negative) {
        bump();
    }
    // Each part that needs digits needs at least one, and consumes all that follow.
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
    // Without a point or exponent, the unsigned digits are parsed as uint64; one above 2^64 - 1
    // fails from_chars and falls through to the double path.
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
            // Magnitudes up to 2^63 are negated in two's complement, so 9223372036854775808
            // becomes the most negative int64; larger negative magnitudes become doubles.
            constexpr std::uint64_t k_most_negative = std::uint64_t{1} << 63;
            if (magnitude <= k_most_negative) {
                return Value(static_cast<std::int64_t>(~magnitude + 1));
            }
        }
        // Integers beyond 64 bits are carried as doubles.
    }
    // The double path takes fractions, exponents and integers too wide for the branch above,
    // parsing the whole token with its sign.
    double number = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), number);
    (void)end;
    // Overflow is an error, while underflow becomes a zero of the token's sign. Example: "1e-400"
    // gives 0.0, "-1e-400" gives -0.0, and "1e400" fails.
    if (ec == std::errc::result_out_of_range) {
        if (!is_underflow(token)) {
            return Unexpected{error_here("number out of range")};
        }
        number = negative ? -0.0 : 0.0;
    }
    return Value(number);
}

// With `keep` false, the whole value is still checked for syntax and depth, but containers drop
// their elements and numbers are not converted, so skipped containers come back empty.
JsonResult<Value> Reader::read_any(bool keep) {
    TRY_ASSIGN(const int c, begin_value());
    switch (c) {
    case -1: return Unexpected{error_here("EOF while parsing a value")};
    case 'n': TRY(read_literal("null")); return Value();
    case 't': TRY(read_literal("true")); return Value(true);
    case 'f': TRY(read_literal("false")); return Value(false);
    case '"': {
        bump();
        std::string text;
        TRY(read_string_body(text));
        return Value(std::move(text));
    }
    case '[': {
        bump();
        TRY(enter());
        Value::Array elements;
        for (bool first = true;; first = false) {
            TRY_ASSIGN(const bool more, next_element(first));
            if (!more) {
                break;
            }
            TRY_ASSIGN(Value element, read_any(keep));
            if (keep) {
                elements.push_back(std::move(element));
            }
        }
        return Value(std::move(elements));
    }
    case '{': {
        bump();
        TRY(enter());
        Value::Object members;
        for (bool first = true;; first = false) {
            TRY_ASSIGN(std::optional<std::string> key, next_key(first));
            if (!key) {
                break;
            }
            TRY_ASSIGN(Value value, read_any(keep));
            if (keep) {
                members.push_back(Member{std::move(*key), std::move(value)});
            }
        }
        // Merging runs only after every member is read, so a later repeat of a key overrides an
        // earlier one.
        merge_repeated_keys(members);
        return Value(std::move(members));
    }
    default:
        if (c == '-' || is_digit(c)) {
            return read_number(keep);
        }
        return Unexpected{error_after_next("expected value")};
    }
}

JsonResult<Value> Reader::read_value() { return read_any(true); }

// Checks the value the same way as read_value but keeps none of it.
JsonResult<void> Reader::skip_value() {
    TRY(read_any(false));
    return {};
}

// Reads the value that failed a type check, so that the error can name it and the reader ends up
// past it. begin_value is called again here, which is harmless because the colon and whitespace
// are already gone.
JsonResult<std::string> Reader::describe_value() {
    TRY_ASSIGN(const int c, begin_value());
    // Containers are only named, so their content is checked but not kept.
    TRY_ASSIGN(const Value value, read_any(c != '[' && c != '{'));
    return describe(value);
}

JsonResult<std::string> Reader::read_string() {
    TRY_ASSIGN(const int c, begin_value());
    if (c != '"') {
        TRY_ASSIGN(const std::string found, describe_value());
        return Unexpected{wrong_type(found, "a string")};
    }
    bump();
    std::string text;
    TRY(read_string_body(text));
    return text;
}

JsonResult<bool> Reader::read_bool() {
    TRY_ASSIGN(const int c, begin_value());
    if (c == 't') {
        TRY(read_literal("true"));
        return true;
    }
    if (c == 'f') {
        TRY(read_literal("false"));
        return false;
    }
    TRY_ASSIGN(const std::string found, describe_value());
    return Unexpected{wrong_type(found, "a boolean")};
}

// A token that is not a number at all is a wrong type. A float, including "-0" (which read_number
// returns as a double), is also a wrong type. An integer that as_u64 does not yield, or that
// exceeds `max`, is an invalid value instead. Example: "5000000000" read as u32 is an invalid
// value.
JsonResult<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
    TRY_ASSIGN(const int c, begin_value());
    if (c != '-' && !is_digit(c)) {
        TRY_ASSIGN(const std::string found, describe_value());
        return Unexpected{wrong_type(found, expected)};
    }
    TRY_ASSIGN(const Value number, read_number(true));
    if (number.kind() == Value::Kind::Float) {
        return Unexpected{wrong_type(describe(number), expected)};
    }
    const std::optional<std::uint64_t> value = number.as_u64();
    if (!value || *value > max) {
        return Unexpected{error_here("invalid value: " + describe(number) + ", expected " + std::string(expected))};
    }
    return *value;
}

JsonResult<std::uint32_t> Reader::read_u32() {
    TRY_ASSIGN(const std::uint64_t value, read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32"));
    // read_unsigned has already refused anything above the uint32 maximum, so the value fits.
    return static_cast<std::uint32_t>(value);
}

JsonResult<std::uint64_t> Reader::read_u64() {
    return read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
}

// Every value must be a string. A repeated key keeps its last value, because insert_or_assign
// overwrites.
JsonResult<std::map<std::string, std::string>> Reader::read_string_map() {
    TRY_ASSIGN(const int c, begin_value());
    if (c != '{') {
        TRY_ASSIGN(const std::string found, describe_value());
        return Unexpected{wrong_type(found, "a map")};
    }
    bump();
    TRY(enter());
    std::map<std::string, std::string> map;
    for (bool first = true;; first = false) {
        TRY_ASSIGN(std::optional<std::string> key, next_key(first));
        if (!key) {
            return map;
        }
        TRY_ASSIGN(std::string value, read_string());
        map.insert_or_assign(std::move(*key), std::move(value));
    }
}

// `element` is called once for each element, with the reader standing before it, and must consume
// exactly one value, or the next comma check fails.
JsonResult<void> Reader::read_sequence(const std::function<JsonResult<void>(Reader&)>& element) {
    TRY_ASSIGN(const int c, begin_value());
    if (c != '[') {
        TRY_ASSIGN(const std::string found, describe_value());
        return Unexpected{wrong_type(found, "a sequence")};
    }
    bump();
    TRY(enter());
    for (bool first = true;; first = false) {
        TRY_ASSIGN(const bool more, next_element(first));
        if (!more) {
            return {};
        }
        TRY(element(*this));
    }
}

// In object form, fields are matched by name, unknown keys are skipped, each field may appear
// once, and all must appear. In array form, elements map to the fields in order and their count
// must match exactly.
JsonResult<void> Reader::read_struct(std::string_view name, std::span<const Field> fields) {
    TRY_ASSIGN(const int c, begin_value());
    if (c == '{') {
        bump();
        TRY(enter());
        std::vector<bool> seen(fields.size(), false);
        for (bool first = true;; first = false) {
            TRY_ASSIGN(const std::optional<std::string> key, next_key(first));
            if (!key) {
                break;
            }
            const auto match = std::find_if(fields.begin(), fields.end(),
                                            [&](const Field& f) { return f.name == *key; });
            if (match == fields.end()) {
                TRY(skip_value());
                continue;
            }
            const auto index = static_cast<std::size_t>(match - fields.begin());
            if (seen[index]) {
                // m_key_end points this error at the repeated key itself, not at the end of its
                // value.
                return Unexpected{JsonError{"duplicate field `" + *key + "`", m_key_end}};
            }
            seen[index] = true;
            TRY(match->read(*this));
        }
        // The missing-field check runs after `}` is consumed, so the error points just past the
        // object.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i]) {
                return Unexpected{error_here("missing field `" + std::string(fields[i].name) + "`")};
            }
        }
        return {};
    }
    if (c == '[') {
        bump();
        TRY(enter());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            TRY_ASSIGN(const bool more, next_element(i == 0));
            if (!more) {
                return Unexpected{error_here("invalid length " + std::to_string(i) + ", expected struct " +
                                             std::string(name) + " with " + std::to_string(fields.size()) +
                                             " elements")};
            }
            TRY(fields[i].read(*this));
        }
        // For a struct with no fields this is the first element check, so no comma is expected;
        // otherwise any further element after a comma is surplus.
        TRY_ASSIGN(const bool surplus, next_element(fields.empty()));
        if (surplus) {
            return Unexpected{error_after_next("trailing characters")};
        }
        return {};
    }
    TRY_ASSIGN(const std::string found, describe_value());
    return Unexpected{wrong_type(found, "struct " + std::string(name))};
}

// Only whitespace may follow the value; anything else is reported just past its first byte.
JsonResult<void> Reader::finish() {
    skip_whitespace();
    if (m_pos < m_input.size()) {
        return Unexpected{error_after_next("trailing characters")};
    }
    return {};
}

// Reads one complete document as a generic Value and refuses any trailing content.
JsonResult<Value> parse(std::string_view input) {
    Reader reader(input);
    TRY_ASSIGN(Value value, reader.read_value());
    TRY(reader.finish());
    return value;
}

// Each field overload binds a name to a reader that stores into `target` by reference, so `target`
// must outlive every use of the returned Field.
Field field(std::string_view name, std::string& target) {
    return Field{name, [&target](Reader& reader) -> JsonResult<void> {
                     TRY_ASSIGN(target, reader.read_string());
                     return {};
                 }};
}

Field field(std::string_view name, bool& target) {
    return Field{name, [&target](Reader& reader) -> JsonResult<void> {
                     TRY_ASSIGN(target, reader.read_bool());
                     return {};
                 }};
}

Field field(std::string_view name, std::uint32_t& target) {
    return Field{name, [&target](Reader& reader) -> JsonResult<void> {
                     TRY_ASSIGN(target, reader.read_u32());
                     return {};
                 }};
}

Field field(std::string_view name, std::uint64_t& target) {
    return Field{name, [&target](Reader& reader) -> JsonResult<void> {
                     TRY_ASSIGN(target, reader.read_u64());
                     return {};
                 }};
}

// Elements are appended to `target`, so whatever it held before the read stays at the front.
Field field(std::string_view name, std::vector<std::string>& target) {
    return Field{name, [&target](Reader& reader) {
                     return reader.read_sequence([&target](Reader& element) -> JsonResult<void> {
                         TRY_ASSIGN(std::string text, element.read_string());
                         target.push_back(std::move(text));
                         return {};
                     });
                 }};
}

// The map read here replaces the whole of `target`, unlike the sequence field above.
Field field(std::string_view name, std::map<std::string, std::string>& target) {
    return Field{name, [&target](Reader& reader) -> JsonResult<void> {
                     TRY_ASSIGN(target, reader.read_string_map());
                     return {};
                 }};
}

} // namespace kestrune::platform::json
