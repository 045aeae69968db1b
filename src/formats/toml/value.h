#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kestrune::formats::toml {

// A range of byte offsets in the source text, `end` exclusive. Offsets are 32 bits wide, which
// keeps the tree small; the reader refuses texts of 4 GiB or more.
struct Span {
    std::uint32_t start = 0;
    std::uint32_t end = 0;

    constexpr Span() = default;
    constexpr Span(std::size_t from, std::size_t to)
        : start(static_cast<std::uint32_t>(from)), end(static_cast<std::uint32_t>(to)) {}
};

// A calendar date as written: year 0000 to 9999, a month and a day that exist.
struct Date {
    int year = 0;
    int month = 0;
    int day = 0;
};

// A time of day; a second of 60 is a leap second.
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
    std::optional<std::int16_t> offset_minutes; // east of UTC; 0 for "Z"
};

// What a value is; the four date-time types are TOML's four forms.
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
    using Items = std::pmr::vector<Value>;

    // An empty array that allocates from `memory`.
    explicit Array(std::pmr::memory_resource* memory = std::pmr::get_default_resource(), bool of_tables = false);

    // Whether the array was built from double-bracket headers (only those may be appended to).
    bool of_tables() const { return m_of_tables; }

    // The elements in document order.
    const Items& items() const { return m_items; }
    Items& items() { return m_items; }

private:
    Items m_items;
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
    using Entries = std::pmr::vector<Entry>;

    // An empty table that allocates from `memory`.
    explicit Table(Origin origin = Origin::Root, std::pmr::memory_resource* memory = std::pmr::get_default_resource());
    Table(Table&& other) noexcept;
    Table& operator=(Table&&) = delete;
    ~Table();

    Origin origin() const { return m_origin; }
    void set_origin(Origin origin) { m_origin = origin; }

    // The entries in the order in which their keys first appear.
    const Entries& entries() const { return m_entries; }
    bool empty() const;

    // The value under `key`, or null.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);

    // Adds an entry whose key the table does not hold yet, and returns its value. The key's text
    // must live as long as the table.
    Value& insert(std::string_view key, Span key_span, Value value);

    // Makes room for `count` entries in one step.
    void reserve(std::size_t count);

private:
    using Index = std::pmr::unordered_map<std::string_view, std::size_t>;

    Entries m_entries;
    // Made only once a table grows large, so that long tables keep lookups constant-time and
    // small ones stay small. It lives in the table's memory.
    Index* m_index = nullptr;
    Origin m_origin = Origin::Root;
};

// One value of the document with the byte range it was written at. A table made by a header has
// the header's range, brackets included; an array of tables has its first header's range; a
// table named only as part of a longer key has that key part's range.
class Value {
public:
    // Texts are views into memory that the document owns.
    using Storage = std::variant<std::string_view, std::int64_t, double, bool, DateTime, Array, Table>;

    Value(Storage storage, Span span);

    Type type() const;
    // Where the value was written (see above).
    Span span() const { return m_span; }
    void set_span(Span span) { m_span = span; }

    // Each accessor gives null when the value is of another type.
    const std::string_view* as_string() const { return std::get_if<std::string_view>(&m_storage); }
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

// One key of a table with its value.
struct Entry {
    std::string_view key; // decoded: a quoted key and the same key written bare are one key
    Span key_span;        // the key as written, quotes included
    Value value;
};

// Defined here, where the element types are complete.
inline Array::Array(std::pmr::memory_resource* memory, bool of_tables) : m_items(memory), m_of_tables(of_tables) {}
inline Table::Table(Origin origin, std::pmr::memory_resource* memory) : m_entries(memory), m_origin(origin) {}
inline Value::Value(Storage storage, Span span) : m_storage(std::move(storage)), m_span(span) {}
inline bool Table::empty() const { return m_entries.empty(); }
inline void Table::reserve(std::size_t count) { m_entries.reserve(count); }

// A parsed document. Every value, table and decoded text in it lives in memory that the
// document owns, and nothing in the tree owns anything outside it, so the whole tree is released
// at once, without visiting it, when the document goes. Texts that needed no decoding are views
// of the source text, which must outlive the document.
class Document {
public:
    // An empty document over `source`, for the reader to fill.
    explicit Document(std::string_view source);
    Document(Document&&) = default;
    Document& operator=(Document&&) = default;

    // The table of the whole document.
    const Table& root() const { return *m_root; }
    Table& root() { return *m_root; }

    // The source text.
    std::string_view text() const { return m_text; }

    // Where the document's values allocate.
    std::pmr::memory_resource* memory() const { return m_memory.get(); }

    // Keeps a copy of `text` as long as the document lives.
    std::string_view keep(std::string_view text);

private:
    std::unique_ptr<std::pmr::memory_resource> m_memory;
    Table* m_root; // in m_memory, never destroyed on its own
    std::string_view m_text;
};

} // namespace kestrune::formats::toml
