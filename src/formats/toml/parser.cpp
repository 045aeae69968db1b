#include "formats/toml/parser.h"

#include <iterator>
#include <limits>
#include <optional>
#include <vector>

#include "formats/text.h"
#include "formats/toml/scanner.h"

namespace kestrune::formats::toml {
namespace {

constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

// Room made at once in a table opened by a header; most hold a handful of keys.
constexpr std::size_t k_header_entries = 4;

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Utf8Step step = next_utf8(text, pos);
        if (!step.valid) {
            return pos;
        }
        pos += step.length;
    }
    return std::nullopt;
}

std::string_view kind_of(const Value& value) {
    switch (value.type()) {
    case Type::String: return "string";
    case Type::Integer: return "integer";
    case Type::Float: return "float";
    case Type::Boolean: return "boolean";
    case Type::OffsetDateTime:
    case Type::LocalDateTime:
    case Type::LocalDate:
    case Type::LocalTime: return "datetime";
    case Type::Array: return value.as_array()->of_tables() ? "array of tables" : "array";
    case Type::Table: return value.as_table()->origin() == Table::Origin::Inline ? "inline table" : "table";
    }
    return "value";
}

// Builds the tree: headers, key/value pairs, arrays and inline tables, and the rules on which
// table may be defined or extended where. The scanner reads everything below that.
class Parser {
public:
    Parser(Document& document, std::size_t start)
        : m_memory(document.memory()),
          m_scan(document, start),
          m_current(&document.root()),
          m_root(&document.root()),
          m_elements(k_max_depth + 2) {}
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    ParseResult<void> run() {
        for (;;) {
            m_scan.skip_whitespace();
            if (m_scan.at_end()) {
                return {};
            }
            if (m_scan.peek() == '[') {
                TRY(header());
            } else if (m_scan.peek() != '#' && !m_scan.at_newline()) {
                TRY(key_value(*m_current, m_current_depth));
            }
            TRY(m_scan.finish_line());
        }
    }

private:
    ParseResult<void> header() {
        const std::size_t start = m_scan.position();
        m_scan.advance();
        const bool of_tables = m_scan.peek() == '[';
        if (of_tables) {
            m_scan.advance();
        }
        m_scan.skip_whitespace();
        TRY(m_scan.key(m_key));
        if (m_scan.peek() != ']' || (of_tables && m_scan.peek(1) != ']')) {
            return Unexpected{m_scan.error(of_tables ? "expected `]]`" : "expected `]`")};
        }
        m_scan.advance(of_tables ? 2 : 1);
        const Span span{start, m_scan.position()};

        Table* table = m_root;
        std::size_t depth = 0;
        m_path.clear();
        for (std::size_t i = 0; i + 1 < m_key.size(); ++i) {
            const KeyPart& part = m_key[i];
            Value* value = table->find(part.text);
            if (value == nullptr) {
                TRY(deeper(depth, 1, part));
                value = &table->insert(part.text, part.span, Value(Table(Table::Origin::Implicit, m_memory), part.span));
            } else if (Array* array = value->as_array(); array != nullptr && array->of_tables()) {
                // A header below an array of tables continues its latest element.
                TRY(deeper(depth, 2, part));
                value = &array->items().back();
            } else if (Table* child = value->as_table(); child != nullptr && child->origin() != Table::Origin::Inline) {
                TRY(deeper(depth, 1, part));
            } else {
                return Unexpected{cannot_extend(i, *value)};
            }
            m_path.push_back(part.text);
            table = value->as_table();
        }

        const KeyPart& last = m_key.back();
        Value* value = table->find(last.text);
        if (!of_tables) {
            if (value == nullptr) {
                TRY(deeper(depth, 1, last));
                value = &table->insert(last.text, last.span, Value(Table(Table::Origin::Header, m_memory), span));
                value->as_table()->reserve(k_header_entries);
            } else if (Table* child = value->as_table(); child != nullptr && child->origin() == Table::Origin::Implicit) {
                // Named before on the way to a deeper header; this is its one definition.
                TRY(deeper(depth, 1, last));
                child->set_origin(Table::Origin::Header);
                value->set_span(span);
            } else {
                return Unexpected{duplicate_key(last)};
            }
            m_current = value->as_table();
        } else {
            if (value == nullptr) {
                TRY(deeper(depth, 2, last));
                value = &table->insert(last.text, last.span, Value(Array(m_memory, true), span));
                value->as_array()->items().reserve(k_header_entries);
            } else if (Array* array = value->as_array(); array != nullptr && array->of_tables()) {
                TRY(deeper(depth, 2, last));
            } else {
                return Unexpected{duplicate_key(last)};
            }
            Array::Items& items = value->as_array()->items();
            items.emplace_back(Table(Table::Origin::Element, m_memory), span);
            m_current = items.back().as_table();
            m_current->reserve(k_header_entries);
        }
        m_path.push_back(last.text);
        m_current_depth = depth;
        return {};
    }

    // One `key = value` line, or one entry of an inline table, added to `table`, which sits
    // `depth` containers below the root.
    ParseResult<void> key_value(Table& table, std::size_t depth) {
        TRY(m_scan.key(m_key));
        if (m_scan.peek() != '=') {
            return Unexpected{m_scan.error("expected `=`")};
        }
        m_scan.advance();
        m_scan.skip_whitespace();

        const std::size_t path_length = m_path.size();
        TRY_ASSIGN(Table * target, descend_dotted(table, depth));
        const KeyPart last = m_key.back();
        if (target->find(last.text) != nullptr) {
            return Unexpected{duplicate_key(last)};
        }
        // Only nested values can report a duplicate key below this one.
        const bool nested = m_scan.peek() == '{' || m_scan.peek() == '[';
        if (nested) {
            m_path.push_back(last.text);
        }
        TRY_ASSIGN(Value value, parse_value(depth + 1));
        target->insert(last.text, last.span, std::move(value));
        m_path.resize(path_length);
        return {};
    }

    // Walks all but the last part of the key just read, making the tables it names.
    ParseResult<Table*> descend_dotted(Table& table, std::size_t& depth) {
        Table* current = &table;
        for (std::size_t i = 0; i + 1 < m_key.size(); ++i) {
            const KeyPart& part = m_key[i];
            Value* value = current->find(part.text);
            if (value == nullptr) {
                TRY(deeper(depth, 1, part));
                value = &current->insert(part.text, part.span, Value(Table(Table::Origin::Dotted, m_memory), part.span));
            } else {
                Table* child = value->as_table();
                if (child == nullptr || child->origin() == Table::Origin::Inline) {
                    return Unexpected{cannot_extend(i, *value)};
                }
                if (child->origin() == Table::Origin::Implicit) {
                    // Defining keys in it defines the table, so no header may define it later.
                    child->set_origin(Table::Origin::Dotted);
                } else if (child->origin() != Table::Origin::Dotted) {
                    return Unexpected{duplicate_key(part)};
                }
                TRY(deeper(depth, 1, part));
            }
            m_path.push_back(part.text);
            current = value->as_table();
        }
        return current;
    }

    ParseResult<Value> parse_value(std::size_t depth) {
        switch (m_scan.peek()) {
        case '[': return array(depth);
        case '{': return inline_table(depth);
        default: return m_scan.scalar();
        }
    }

    ParseResult<Value> array(std::size_t depth) {
        const std::size_t start = m_scan.position();
        if (depth > k_max_depth) {
            return Unexpected{too_deep(start)};
        }
        m_scan.advance();
        // Elements gather in a buffer kept for this depth, so the array is allocated once, at
        // its final size.
        std::vector<Value>& elements = m_elements[depth];
        elements.clear();
        for (;;) {
            TRY(m_scan.skip_blank());
            if (m_scan.peek() == ']') {
                break;
            }
            TRY_ASSIGN(Value item, parse_value(depth + 1));
            elements.push_back(std::move(item));
            TRY(m_scan.skip_blank());
            if (m_scan.peek() == ',') {
                m_scan.advance();
            } else if (m_scan.peek() != ']') {
                return Unexpected{m_scan.error("expected `,` or `]`")};
            }
        }
        m_scan.advance();
        Array array(m_memory);
        array.items().reserve(elements.size());
        std::move(elements.begin(), elements.end(), std::back_inserter(array.items()));
        elements.clear();
        return Value(std::move(array), Span{start, m_scan.position()});
    }

    ParseResult<Value> inline_table(std::size_t depth) {
        const std::size_t start = m_scan.position();
        if (depth > k_max_depth) {
            return Unexpected{too_deep(start)};
        }
        m_scan.advance();
        Table table(Table::Origin::Inline, m_memory);
        m_scan.skip_whitespace();
        if (m_scan.peek() != '}') {
            for (;;) {
                TRY(key_value(table, depth));
                m_scan.skip_whitespace();
                if (m_scan.peek() == '}') {
                    break;
                }
                if (m_scan.peek() != ',') {
                    return Unexpected{m_scan.error("expected `,` or `}`")};
                }
                m_scan.advance();
                m_scan.skip_whitespace();
                if (m_scan.peek() == '}') {
                    return Unexpected{m_scan.error("trailing comma in inline table")};
                }
            }
        }
        m_scan.advance();
        return Value(std::move(table), Span{start, m_scan.position()});
    }

    ParseResult<void> deeper(std::size_t& depth, std::size_t levels, const KeyPart& at) const {
        depth += levels;
        if (depth > k_max_depth) {
            return Unexpected{too_deep(at.span.start)};
        }
        return {};
    }

    SyntaxError too_deep(std::size_t offset) const {
        return SyntaxError{"nesting is deeper than " + std::to_string(k_max_depth) + " levels", offset};
    }

    SyntaxError duplicate_key(const KeyPart& key) const {
        std::string message = "duplicate key `" + std::string(key.text);
        message += m_path.empty() ? "` in document root" : "` in table `" + join(m_path, ".") + "`";
        return SyntaxError{std::move(message), key.span.start};
    }

    // The key parts through `index` ran into `existing`, which is no table that may be extended.
    SyntaxError cannot_extend(std::size_t index, const Value& existing) const {
        std::vector<std::string_view> parts;
        for (std::size_t i = 0; i <= index; ++i) {
            parts.push_back(m_key[i].text);
        }
        return SyntaxError{"dotted key `" + join(parts, ".") + "` attempted to extend non-table type (" +
                               std::string(kind_of(existing)) + ")",
                           m_key[index].span.start};
    }

    std::pmr::memory_resource* m_memory;
    Scanner m_scan;
    Table* m_current;
    Table* m_root;
    std::size_t m_current_depth = 0;
    std::vector<KeyPart> m_key;           // the key being read; reused to spare allocations
    std::vector<std::string_view> m_path; // keys of the table being filled, for messages
    std::vector<std::vector<Value>> m_elements; // per depth: elements of the array being read
};

} // namespace

ParseResult<Document> parse(std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        return Unexpected{SyntaxError{"document is 4 GiB or larger", 0}};
    }
    if (const std::optional<std::size_t> bad = first_invalid_utf8(text)) {
        return Unexpected{SyntaxError{"invalid UTF-8", *bad}};
    }
    Document document(text);
    Parser parser(document, text.starts_with(k_byte_order_mark) ? k_byte_order_mark.size() : 0);
    TRY(parser.run());
    return document;
}

} // namespace kestrune::formats::toml
