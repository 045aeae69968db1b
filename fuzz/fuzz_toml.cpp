// Feeds arbitrary bytes to the TOML reader. Besides crashes, hangs and sanitizer reports, it
// stops on a broken promise of the reader: every range inside the text, nesting within its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/toml/parser.h"

namespace {

using kestrune::formats::toml::Array;
using kestrune::formats::toml::Entry;
using kestrune::formats::toml::k_max_depth;
using kestrune::formats::toml::Span;
using kestrune::formats::toml::Table;
using kestrune::formats::toml::Value;

void require(bool promise) {
    if (!promise) {
        std::abort();
    }
}

void require_inside(Span span, std::size_t size) { require(span.start <= span.end && span.end <= size); }

void walk(const Table& table, std::size_t size, std::size_t depth);

void walk(const Value& value, std::size_t size, std::size_t depth) {
    require_inside(value.span(), size);
    if (const Array* array = value.as_array()) {
        require(depth <= k_max_depth);
        for (const Value& item : array->items()) {
            walk(item, size, depth + 1);
        }
    } else if (const Table* table = value.as_table()) {
        require(depth <= k_max_depth);
        walk(*table, size, depth);
    }
}

void walk(const Table& table, std::size_t size, std::size_t depth) {
    for (const Entry& entry : table.entries()) {
        require_inside(entry.key_span, size);
        require(table.find(entry.key) == &entry.value);
        walk(entry.value, size, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto document = kestrune::formats::toml::parse(text);
    if (document) {
        walk(document->root(), size, 0);
    } else {
        require(document.error().offset <= size);
    }
    return 0;
}
