#include "formats/json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "formats/text.h"

namespace kestrune::formats::json {
namespace {

constexpr char k_hex_digits[] = "0123456789abcdef";

bool is_plain(unsigned char byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }

void append_double(std::string& out, double number) {
    // JSON has no spelling for these; null is what readers of our output can still parse.
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    (void)ec; // 32 bytes hold every shortest double
    const std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = digits.find('e');
    if (e == std::string_view::npos) {
        out += digits;
        // Keep a double a double when it is read back: 2.0 must not turn into the integer 2.
        if (digits.find('.') == std::string_view::npos) {
            out += ".0";
        }
        return;
    }
    // The shortest exponent: "1e-7" and "1e300" rather than "1e-07" and "1e+300".
    out += digits.substr(0, e + 1);
    std::size_t exponent = e + 1;
    if (digits[exponent] == '-') {
        out += '-';
    }
    if (digits[exponent] == '-' || digits[exponent] == '+') {
        ++exponent;
    }
    while (exponent + 1 < digits.size() && digits[exponent] == '0') {
        ++exponent;
    }
    out += digits.substr(exponent);
}

void write_value(std::string& out, const Value& value, bool pretty, bool sorted, std::size_t depth);

void newline_and_indent(std::string& out, std::size_t depth) {
    out += '\n';
    out.append(depth * 2, ' ');
}

void write_array(std::string& out, const Value::Array& elements, bool pretty, bool sorted,
                 std::size_t depth) {
    if (elements.empty()) {
        out += "[]";
        return;
    }
    out += '[';
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        if (pretty) {
            newline_and_indent(out, depth + 1);
        }
        write_value(out, elements[i], pretty, sorted, depth + 1);
    }
    if (pretty) {
        newline_and_indent(out, depth);
    }
    out += ']';
}

void write_object(std::string& out, const Value::Object& members, bool pretty, bool sorted,
                  std::size_t depth) {
    if (members.empty()) {
        out += "{}";
        return;
    }
    // Only the compact form sorts, and only objects with more than one member need it.
    std::vector<const Member*> order;
    if (sorted && members.size() > 1) {
        order.reserve(members.size());
        for (const Member& member : members) {
            order.push_back(&member);
        }
        // std::string compares as unsigned bytes, which is the byte order we promise.
        std::stable_sort(order.begin(), order.end(),
                         [](const Member* a, const Member* b) { return a->key < b->key; });
    }
    out += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& member = order.empty() ? members[i] : *order[i];
        if (i > 0) {
            out += ',';
        }
        if (pretty) {
            newline_and_indent(out, depth + 1);
        }
        append_quoted(out, member.key);
        out += pretty ? ": " : ":";
        write_value(out, member.value, pretty, sorted, depth + 1);
    }
    if (pretty) {
        newline_and_indent(out, depth);
    }
    out += '}';
}

void write_value(std::string& out, const Value& value, bool pretty, bool sorted, std::size_t depth) {
    switch (value.kind()) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Boolean: out += *value.as_bool() ? "true" : "false"; return;
    case Value::Kind::Unsigned:
    case Value::Kind::Signed:
    case Value::Kind::Float: append_number(out, value); return;
    case Value::Kind::String: append_quoted(out, *value.as_string()); return;
    case Value::Kind::Array: write_array(out, *value.as_array(), pretty, sorted, depth); return;
    case Value::Kind::Object: write_object(out, *value.as_object(), pretty, sorted, depth); return;
    }
}

} // namespace

std::string render_pretty(const Value& value) {
    std::string out;
    write_value(out, value, true, false, 0);
    return out;
}

std::string render_pretty_text_object(std::span<const TextMember> members) {
    if (members.empty()) {
        return "{}";
    }
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        newline_and_indent(out, 1);
        append_quoted(out, members[i].key);
        out += ": ";
        append_quoted(out, members[i].text);
    }
    newline_and_indent(out, 0);
    out += '}';
    return out;
}

std::string render_compact_sorted(const Value& value) {
    std::string out;
    write_value(out, value, false, true, 0);
    return out;
}

void append_quoted(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Most text needs no escape: copy runs of plain ASCII whole.
        std::size_t end = pos;
        while (end < text.size() && is_plain(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        if (end > pos) {
            out.append(text.substr(pos, end - pos));
            pos = end;
            continue;
        }
        const unsigned char byte = static_cast<unsigned char>(text[pos]);
        if (byte >= 0x80) {
            const Utf8Step step = next_utf8(text, pos);
            if (step.valid) {
                out.append(text.substr(pos, step.length));
            } else {
                append_utf8(out, U'\uFFFD');
            }
            pos += step.length;
            continue;
        }
        ++pos;
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += k_hex_digits[byte >> 4];
                out += k_hex_digits[byte & 0xF];
            } else {
                out += static_cast<char>(byte);
            }
        }
    }
    out += '"';
}

void append_number(std::string& out, const Value& number) {
    char buffer[24];
    if (const auto u = number.as_u64()) {
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *u);
        (void)ec;
        out.append(buffer, end);
    } else if (number.kind() == Value::Kind::Signed) {
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *number.as_i64());
        (void)ec;
        out.append(buffer, end);
    } else if (const auto f = number.as_f64()) {
        append_double(out, *f);
    }
}

} // namespace kestrune::formats::json
