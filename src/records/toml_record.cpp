#include "records/toml_record.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include "formats/text.h"
#include "formats/toml/parser.h"

namespace kestrune::records {
namespace {

using formats::toml::Array;
using formats::toml::Entry;
using formats::toml::Span;
using formats::toml::Table;
using formats::toml::Value;

ByteRange range_of(Span span) { return ByteRange{span.start, span.end}; }

TomlError located(std::string message, Span span) { return TomlError{std::move(message), range_of(span), {}, nullptr}; }

// A field can be found under its key or its alias; its number is its place in the description.
const FieldDescription* find_field(const RecordDescription& description, std::string_view key, std::size_t& index) {
    for (index = 0; index < description.fields.size(); ++index) {
        const FieldDescription& field = description.fields[index];
        if (field.key == key || (!field.alias.empty() && field.alias == key)) {
            return &field;
        }
    }
    return nullptr;
}

TomlResult<void> map_table(const Table& table, Span location, const RecordDescription& description, void* record) {
    // Records are small; one bit per field records which ones an entry filled.
    std::uint64_t filled = 0;
    for (const Entry& entry : table.entries()) {
        std::size_t index = 0;
        const FieldDescription* field = find_field(description, entry.key, index);
        if (field == nullptr) {
            continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << index;
        if ((filled & bit) != 0) {
            // Only an alias beside its main key gets here: the reader refuses a key written twice.
            return Unexpected{located("duplicate field `" + std::string(field->key) + "`", location)};
        }
        filled |= bit;
        auto read = field->read(entry.value, record);
        if (!read) {
            TomlError error = std::move(read).error();
            if (!error.location) {
                error.location = range_of(entry.value.span());
            }
            error.key_path.insert(error.key_path.begin(), std::string(entry.key));
            return Unexpected{std::move(error)};
        }
    }
    for (std::size_t index = 0; index < description.fields.size(); ++index) {
        const FieldDescription& field = description.fields[index];
        if (field.presence == Presence::Required && (filled & (std::uint64_t{1} << index)) == 0) {
            return Unexpected{located("missing field `" + std::string(field.key) + "`", location)};
        }
    }
    return {};
}

TomlResult<void> map_positional(const Array& array, Span location, const RecordDescription& description,
                                void* record) {
    const Array::Items& items = array.items();
    for (std::size_t index = 0; index < description.fields.size(); ++index) {
        const FieldDescription& field = description.fields[index];
        if (index < items.size()) {
            auto read = field.read(items[index], record);
            if (!read) {
                TomlError error = std::move(read).error();
                if (!error.location) {
                    error.location = range_of(items[index].span());
                }
                return Unexpected{std::move(error)};
            }
        } else if (!field.positional_default) {
            return Unexpected{located("invalid length " + std::to_string(index) + ", expected struct " +
                                          std::string(description.name) + " with " +
                                          std::to_string(description.fields.size()) + " elements",
                                      location)};
        }
    }
    return {};
}

// The text in double quotes, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text) {
    static constexpr char k_hex[] = "0123456789abcdef";
    const auto escaped = [](std::string& out, unsigned code_point) {
        out += "\\u{";
        if (code_point >= 0x10) {
            out += k_hex[code_point >> 4];
        }
        out += k_hex[code_point & 0xF];
        out += "}";
    };
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                escaped(out, byte);
            } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                       static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
                // U+0080 to U+009F are control characters too (U+009B opens a terminal control
                // sequence), so they must not reach the terminal raw. In UTF-8 they are C2 80..C2 9F.
                escaped(out, static_cast<unsigned char>(text[i + 1]));
                ++i;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// The shortest digits that read back as the same double, written out in plain decimal notation
// (never with an exponent), with ".0" added when no decimal point shows.
std::string plain_decimal(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[64];
    const auto [end, code] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = scientific.find('e');
    const bool negative = scientific[0] == '-';
    std::string digits;
    for (const char c : scientific.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
        if (c != '.') {
            digits += c;
        }
    }
    int exponent = 0;
    std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0), scientific.data() + scientific.size(),
                    exponent);

    std::string out = negative ? "-" : "";
    const int count = static_cast<int>(digits.size());
    if (exponent < 0) {
        out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (exponent + 1 >= count) {
        out += digits + std::string(static_cast<std::size_t>(exponent + 1 - count), '0') + ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
               digits.substr(static_cast<std::size_t>(exponent + 1));
    }
    return out;
}

// The range of the one character at `offset`, or an empty range at the end of the text.
ByteRange character_at(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) {
        return ByteRange{offset, offset};
    }
    return ByteRange{offset, offset + formats::next_utf8(text, offset).length};
}

} // namespace

TomlError invalid_type(const Value& value, std::string_view expected) {
    return located("invalid type: " + found_text(value) + ", expected " + std::string(expected), value.span());
}

std::string found_text(const Value& value) {
    switch (value.type()) {
    case formats::toml::Type::String: return "string " + quoted(*value.as_string());
    case formats::toml::Type::Integer: return "integer `" + std::to_string(*value.as_integer()) + "`";
    case formats::toml::Type::Float: return "floating point `" + plain_decimal(*value.as_float()) + "`";
    case formats::toml::Type::Boolean: return *value.as_boolean() ? "boolean `true`" : "boolean `false`";
    case formats::toml::Type::Array: return "sequence";
    default: return "map";
    }
}

TomlResult<void> map_record(const Value& value, const RecordDescription& description, void* record) {
    if (const Table* table = value.as_table()) {
        return map_table(*table, value.span(), description, record);
    }
    if (const Array* array = value.as_array()) {
        return map_positional(*array, value.span(), description, record);
    }
    if (value.as_datetime() != nullptr) {
        // A date-time reads like a table that holds none of the record's keys.
        return map_table(Table(), value.span(), description, record);
    }
    return Unexpected{invalid_type(value, "struct " + std::string(description.name))};
}

TomlResult<void> read_document(std::string_view text, const RecordDescription& description, void* record) {
    auto parsed = formats::toml::parse(text);
    TomlResult<void> mapped;
    if (!parsed) {
        const formats::toml::SyntaxError& syntax = parsed.error();
        mapped = Unexpected{TomlError{syntax.message, character_at(text, syntax.offset), {}, nullptr}};
    } else {
        // The root table is located at the start of the text, with nothing to underline.
        mapped = map_table(parsed->root(), Span{0, 0}, description, record);
    }
    if (!mapped) {
        TomlError error = std::move(mapped).error();
        error.source = std::make_shared<const std::string>(text);
        return Unexpected{std::move(error)};
    }
    return {};
}

TomlResult<std::string> TextField::read(const Value& value) {
    if (const std::string_view* text = value.as_string()) {
        return std::string(*text);
    }
    return Unexpected{invalid_type(value, "a string")};
}

TomlResult<std::string> PathField::read(const Value& value) {
    if (const std::string_view* text = value.as_string()) {
        return std::string(*text);
    }
    return Unexpected{invalid_type(value, "path string")};
}

TomlResult<std::uint32_t> U32Field::read(const Value& value) {
    const std::int64_t* number = value.as_integer();
    if (number == nullptr) {
        return Unexpected{invalid_type(value, "u32")};
    }
    if (*number < 0 || *number > std::numeric_limits<std::uint32_t>::max()) {
        return Unexpected{
            located("invalid value: " + found_text(value) + ", expected u32", value.span())};
    }
    return static_cast<std::uint32_t>(*number);
}

} // namespace kestrune::records
