#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "formats/expected.h"
#include "formats/toml/value.h"
#include "records/toml_error.h"

// Maps TOML documents onto records. A record is described once, as a table of its fields in
// declaration order; one mapper reads every record from a table, an inline table or an array of
// its values (positional form), with the same presence rules and failure texts.
namespace kestrune::records {

template <class T>
using TomlResult = Expected<T, TomlError>;

enum class Presence {
    Required,  // an absent key fails the read with "missing field `{key}`"
    Defaulted, // an absent key leaves the record's default
    Optional,  // an absent key leaves none
};

// Reads a TOML value into one field of a type-erased record.
using FieldReader = TomlResult<void> (*)(const formats::toml::Value& value, void* record);

struct FieldDescription {
    std::string_view key;
    std::string_view alias; // a second key that fills the same field; empty when there is none
    Presence presence = Presence::Required;
    // Whether an array in positional form may end before this field (defaulted fields may).
    bool positional_default = false;
    FieldReader read = nullptr;

    // The same field, also filled from `other_key`.
    constexpr FieldDescription with_alias(std::string_view other_key) const {
        FieldDescription copy = *this;
        copy.alias = other_key;
        return copy;
    }
    // The same optional field, left none when a positional array ends before it.
    constexpr FieldDescription defaults_positionally() const {
        FieldDescription copy = *this;
        copy.positional_default = true;
        return copy;
    }
};

struct RecordDescription {
    std::string_view name; // "Project": failures expect "struct Project"
    std::span<const FieldDescription> fields;
};

// Maps a table, inline table, positional array or date-time onto `record`, a default-constructed
// record of the type that `description` describes.
TomlResult<void> map_record(const formats::toml::Value& value, const RecordDescription& description, void* record);

// Parses `text` and maps its root table onto `record`. Every error carries a copy of `text`.
TomlResult<void> read_document(std::string_view text, const RecordDescription& description, void* record);

// "invalid type: {found}, expected {expected}", located at the value.
TomlError invalid_type(const formats::toml::Value& value, std::string_view expected);

// What a failure says stands in the document: "string \"x\"", "integer `5`",
// "floating point `1000.0`", "boolean `true`", "map" or "sequence".
std::string found_text(const formats::toml::Value& value);

// ---- the field types -----------------------------------------------------------------------

// A TOML string, decoded.
struct TextField {
    using Type = std::string;
    static TomlResult<Type> read(const formats::toml::Value& value);
};

// A TOML string taken verbatim as a path; nothing is resolved or checked here.
struct PathField {
    using Type = std::string;
    static TomlResult<Type> read(const formats::toml::Value& value);
};

// A TOML integer from 0 to 4294967295.
struct U32Field {
    using Type = std::uint32_t;
    static TomlResult<Type> read(const formats::toml::Value& value);
};

// An array, or an array of tables, whose elements are read in order as `Element`.
template <class Element>
struct ListField {
    using Type = std::vector<typename Element::Type>;
    static TomlResult<Type> read(const formats::toml::Value& value) {
        const formats::toml::Array* array = value.as_array();
        if (array == nullptr) {
            return Unexpected{invalid_type(value, "a sequence")};
        }
        Type list;
        list.reserve(array->items().size());
        for (const formats::toml::Value& item : array->items()) {
            TRY_ASSIGN(auto element, Element::read(item));
            list.push_back(std::move(element));
        }
        return list;
    }
};

// A nested record, described by `Description`.
template <class Record, const RecordDescription& Description>
struct RecordField {
    using Type = Record;
    static TomlResult<Type> read(const formats::toml::Value& value) {
        Record record{};
        TRY(map_record(value, Description, &record));
        return record;
    }
};

// Present as `Inner`, or none.
template <class Inner>
struct OptionalField {
    using Type = std::optional<typename Inner::Type>;
    static TomlResult<Type> read(const formats::toml::Value& value) {
        TRY_ASSIGN(auto inner, Inner::read(value));
        return Type(std::move(inner));
    }
};

namespace detail {

template <class M>
struct MemberOf;

template <class Record, class Field>
struct MemberOf<Field Record::*> {
    using RecordType = Record;
    using FieldType = Field;
};

template <auto Member, class Kind>
TomlResult<void> read_member(const formats::toml::Value& value, void* record) {
    using Record = typename MemberOf<decltype(Member)>::RecordType;
    TRY_ASSIGN(static_cast<Record*>(record)->*Member, Kind::read(value));
    return {};
}

} // namespace detail

// Describes the record member `Member`, read as `Kind`, under `key`.
template <auto Member, class Kind>
constexpr FieldDescription field(std::string_view key, Presence presence) {
    static_assert(std::is_same_v<typename detail::MemberOf<decltype(Member)>::FieldType, typename Kind::Type>,
                  "the member's type does not match the field kind");
    return FieldDescription{key, {}, presence, presence == Presence::Defaulted, &detail::read_member<Member, Kind>};
}

// Reads a whole document as the record `Record` that `description` describes.
template <class Record>
TomlResult<Record> read_document_as(std::string_view text, const RecordDescription& description) {
    Record record{};
    TRY(read_document(text, description, &record));
    return record;
}

} // namespace kestrune::records
