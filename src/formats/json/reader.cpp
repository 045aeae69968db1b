#include "formats/json/reader.h"

#include <algorithm>
#include <limits>
#include <new>
#include <numeric>

#include "formats/json/writer.h"

namespace kestrune::formats::json {
namespace {

// Keeps one member per key: the first one's place with the last one's value.
void merge_repeated_keys(Value::Object& members) {
    if (members.size() < 2) {
        return;
    }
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
    if (!any) {
        return;
    }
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

JsonError Reader::wrong_type(std::string_view found, std::string_view expected) const {
    return m_scan.error_here("invalid type: " + std::string(found) + ", expected " + std::string(expected));
}

JsonResult<int> Reader::begin_value() {
    if (m_pending_colon) {
        m_scan.skip_whitespace();
        if (m_scan.peek() == -1) {
            return Unexpected{m_scan.error_here("EOF while parsing an object")};
        }
        if (m_scan.peek() != ':') {
            return Unexpected{m_scan.error_after_next("expected `:`")};
        }
        m_scan.bump();
        m_pending_colon = false;
    }
    m_scan.skip_whitespace();
    return m_scan.peek();
}

JsonResult<void> Reader::enter() {
    if (++m_depth > k_max_depth) {
        return Unexpected{m_scan.error_here("recursion limit exceeded")};
    }
    return {};
}

JsonResult<std::optional<std::string>> Reader::next_key(bool first) {
    m_scan.skip_whitespace();
    if (m_scan.peek() == -1) {
        return Unexpected{m_scan.error_here("EOF while parsing an object")};
    }
    if (m_scan.peek() == '}') {
        m_scan.bump();
        --m_depth;
        return std::optional<std::string>();
    }
    if (!first) {
        if (m_scan.peek() != ',') {
            return Unexpected{m_scan.error_after_next("expected `,` or `}`")};
        }
        m_scan.bump();
        m_scan.skip_whitespace();
        if (m_scan.peek() == -1) {
            return Unexpected{m_scan.error_here("EOF while parsing an object")};
        }
        if (m_scan.peek() == '}') {
            return Unexpected{m_scan.error_after_next("trailing comma")};
        }
    }
    if (m_scan.peek() != '"') {
        return Unexpected{m_scan.error_after_next("key must be a string")};
    }
    m_scan.bump();
    std::string key;
    TRY(m_scan.read_string_rest(key));
    m_key_end = m_scan.position();
    m_pending_colon = true;
    return std::optional<std::string>(std::move(key));
}

JsonResult<bool> Reader::next_element(bool first) {
    m_scan.skip_whitespace();
    if (m_scan.peek() == -1) {
        return Unexpected{m_scan.error_here("EOF while parsing a list")};
    }
    if (m_scan.peek() == ']') {
        m_scan.bump();
        --m_depth;
        return false;
    }
    if (!first) {
        if (m_scan.peek() != ',') {
            return Unexpected{m_scan.error_after_next("expected `,` or `]`")};
        }
        m_scan.bump();
        m_scan.skip_whitespace();
        if (m_scan.peek() == ']') {
            return Unexpected{m_scan.error_after_next("trailing comma")};
        }
    }
    return true;
}

JsonResult<Value> Reader::read_any(bool keep) {
    TRY_ASSIGN(const int c, begin_value());
    switch (c) {
    case -1: return Unexpected{m_scan.error_here("EOF while parsing a value")};
    case 'n': TRY(m_scan.read_literal("null")); return Value();
    case 't': TRY(m_scan.read_literal("true")); return Value(true);
    case 'f': TRY(m_scan.read_literal("false")); return Value(false);
    case '"': {
        m_scan.bump();
        std::string text;
        TRY(m_scan.read_string_rest(text));
        return Value(std::move(text));
    }
    case '[': {
        m_scan.bump();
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
        m_scan.bump();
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
        merge_repeated_keys(members);
        return Value(std::move(members));
    }
    default:
        if (Scanner::starts_number(c)) {
            return m_scan.read_number(keep);
        }
        return Unexpected{m_scan.error_after_next("expected value")};
    }
}

JsonResult<Value> Reader::read_value() {
    // A document whose tree outgrows the memory at hand fails to be read like any other. The
    // failure belongs to the machine, not to a place in the text, so it has no position.
    try {
        return read_any(true);
    } catch (const std::bad_alloc&) {
        return Unexpected{JsonError{"out of memory", std::nullopt}};
    }
}

JsonResult<void> Reader::skip_value() {
    TRY(read_any(false));
    return {};
}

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
    m_scan.bump();
    std::string text;
    TRY(m_scan.read_string_rest(text));
    return text;
}

JsonResult<bool> Reader::read_bool() {
    TRY_ASSIGN(const int c, begin_value());
    if (c == 't') {
        TRY(m_scan.read_literal("true"));
        return true;
    }
    if (c == 'f') {
        TRY(m_scan.read_literal("false"));
        return false;
    }
    TRY_ASSIGN(const std::string found, describe_value());
    return Unexpected{wrong_type(found, "a boolean")};
}

JsonResult<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
    TRY_ASSIGN(const int c, begin_value());
    if (!Scanner::starts_number(c)) {
        TRY_ASSIGN(const std::string found, describe_value());
        return Unexpected{wrong_type(found, expected)};
    }
    TRY_ASSIGN(const Value number, m_scan.read_number(true));
    if (number.kind() == Value::Kind::Float) {
        return Unexpected{wrong_type(describe(number), expected)};
    }
    const std::optional<std::uint64_t> value = number.as_u64();
    if (!value || *value > max) {
        return Unexpected{m_scan.error_here("invalid value: " + describe(number) + ", expected " + std::string(expected))};
    }
    return *value;
}

JsonResult<std::uint32_t> Reader::read_u32() {
    TRY_ASSIGN(const std::uint64_t value, read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32"));
    return static_cast<std::uint32_t>(value);
}

JsonResult<std::uint64_t> Reader::read_u64() {
    return read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
}

JsonResult<std::map<std::string, std::string>> Reader::read_string_map() {
    TRY_ASSIGN(const int c, begin_value());
    if (c != '{') {
        TRY_ASSIGN(const std::string found, describe_value());
        return Unexpected{wrong_type(found, "a map")};
    }
    m_scan.bump();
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

JsonResult<void> Reader::read_sequence(const std::function<JsonResult<void>(Reader&)>& element) {
    TRY_ASSIGN(const int c, begin_value());
    if (c != '[') {
        TRY_ASSIGN(const std::string found, describe_value());
        return Unexpected{wrong_type(found, "a sequence")};
    }
    m_scan.bump();
    TRY(enter());
    for (bool first = true;; first = false) {
        TRY_ASSIGN(const bool more, next_element(first));
        if (!more) {
            return {};
        }
        TRY(element(*this));
    }
}

JsonResult<void> Reader::read_struct(std::string_view name, std::span<const Field> fields) {
    TRY_ASSIGN(const int c, begin_value());
    if (c == '{') {
        m_scan.bump();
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
                return Unexpected{JsonError{"duplicate field `" + *key + "`", m_key_end}};
            }
            seen[index] = true;
            TRY(match->read(*this));
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i]) {
                return Unexpected{m_scan.error_here("missing field `" + std::string(fields[i].name) + "`")};
            }
        }
        return {};
    }
    if (c == '[') {
        m_scan.bump();
        TRY(enter());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            TRY_ASSIGN(const bool more, next_element(i == 0));
            if (!more) {
                return Unexpected{m_scan.error_here("invalid length " + std::to_string(i) + ", expected struct " +
                                             std::string(name) + " with " + std::to_string(fields.size()) +
                                             " elements")};
            }
            TRY(fields[i].read(*this));
        }
        TRY_ASSIGN(const bool surplus, next_element(fields.empty()));
        if (surplus) {
            return Unexpected{m_scan.error_after_next("trailing characters")};
        }
        return {};
    }
    TRY_ASSIGN(const std::string found, describe_value());
    return Unexpected{wrong_type(found, "struct " + std::string(name))};
}

JsonResult<void> Reader::finish() {
    m_scan.skip_whitespace();
    if (m_scan.peek() != -1) {
        return Unexpected{m_scan.error_after_next("trailing characters")};
    }
    return {};
}

JsonResult<Value> parse(std::string_view input) {
    Reader reader(input);
    TRY_ASSIGN(Value value, reader.read_value());
    TRY(reader.finish());
    return value;
}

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

Field field(std::string_view name, std::vector<std::string>& target) {
    return Field{name, [&target](Reader& reader) {
                     return reader.read_sequence([&target](Reader& element) -> JsonResult<void> {
                         TRY_ASSIGN(std::string text, element.read_string());
                         target.push_back(std::move(text));
                         return {};
                     });
                 }};
}

Field field(std::string_view name, std::map<std::string, std::string>& target) {
    return Field{name, [&target](Reader& reader) -> JsonResult<void> {
                     TRY_ASSIGN(target, reader.read_string_map());
                     return {};
                 }};
}

} // namespace kestrune::formats::json
