#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kestrune::platform::toml {

// A range of byte offsets in the source text, `end` exclusive.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
};

struct Date {
    int year = 0;
    int month = 0;
    int day = 0;
};

struct Time {
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::uint32_t nanosecond = 0; // fractions finer than a nanosecond are cut off
};

// The four date-time forms share this value; the value's type says which parts are present.
struct DateTime {
    std::optional<Date> date;
    std::optional<Time> time;
    std::optional<int> offset_minutes; // east of UTC; 0 for "Z"
};

enum class Type {
    String,
    Integer,
    Float,
    Boolean,
    OffsetDateTime,
    LocalDateTime,
    LocalDate,
    LocalTime,
    Array,
    Table,
};

class Value;
struct Entry;

// An array: written inline with brackets, or built from double-bracket headers.
class Array {
public:
    Array() = default;
    explicit Array(bool of_tables);

    // Whether the array was built from double-bracket headers (only those may be appended to).
    bool of_tables() const { return m_of_tables; }

    const std::vector<Value>& items() const { return m_items; }
    std::vector<Value>& items() { return m_items; }

private:
    std::vector<Value> m_items;
    bool m_of_tables = false;
};

// A table: its entries stay in the order in which their keys first appear in the document.
class Table {
public:
    // How the table came to be; it decides whether a later header or dotted key may extend it.
    enum class Origin {
        Root,     // the document itself
        Header,   // a single-bracket header
        Implicit, // named on the way to a deeper header, not yet defined itself
        Dotted,   // made by a dotted key
        Inline,   // written in braces; closed once written
        Element,  // one element of an array of tables
    };

    Table() = default;
    explicit Table(Origin origin);

    Origin origin() const { return m_origin; }
    void set_origin(Origin origin) { m_origin = origin; }

    const std::vector<Entry>& entries() const { return m_entries; }
    bool empty() const { return m_entries.empty(); }

    // The value under `key`, or null.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);

    // Adds an entry whose key the table does not hold yet, and returns its value.
    Value& insert(std::string key, Span key_span, Value value);

private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };

    std::vector<Entry> m_entries;
    // Filled only once a table grows large, so that long tables keep lookups constant-time.
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> m_index;
    Origin m_origin = Origin::Root;
};

// One value of the document with the byte range it was written at. A table made by a header has
// the header's range, brackets included; an array of tables has its first header's range; a
// table named only as part of a longer key has that key part's range.
class Value {
public:
    using Storage = std::variant<std::string, std::int64_t, double, bool, DateTime, Array, Table>;

    Value(Storage storage, Span span);

    Type type() const;
    Span span() const { return m_span; }
    void set_span(Span span) { m_span = span; }

    // Each accessor gives null when the value is of another type.
    const std::string* as_string() const { return std::get_if<std::string>(&m_storage); }
    const std::int64_t* as_integer() const { return std::get_if<std::int64_t>(&m_storage); }
    const double* as_float() const { return std::get_if<double>(&m_storage); }
    const bool* as_boolean() const { return std::get_if<bool>(&m_storage); }
    const DateTime* as_datetime() const { return std::get_if<DateTime>(&m_storage); }
    const Array* as_array() const { return std::get_if<Array>(&m_storage); }
    Array* as_array() { return std::get_if<Array>(&m_storage); }
    const Table* as_table() const { return std::get_if<Table>(&m_storage); }
    Table* as_table() { return std::get_if<Table>(&m_storage); }

private:
    Storage m_storage;
    Span m_span;
};

struct Entry {
    std::string key; // decoded: a quoted key and the same key written bare are one key
    Span key_span;   // the key as written, quotes included
    Value value;
};

// Defined here, where the element types are complete.
inline Array::Array(bool of_tables) : m_of_tables(of_tables) {}
inline Table::Table(Origin origin) : m_origin(origin) {}
inline Value::Value(Storage storage, Span span) : m_storage(std::move(storage)), m_span(span) {}

} // namespace kestrune::platform::toml
