#include "formats/toml/value.h"

#include <cstring>
#include <utility>

#include "formats/toml/arena.h"

namespace kestrune::formats::toml {
namespace {

// Below this many entries a linear scan beats hashing.
constexpr std::size_t k_index_threshold = 16;

} // namespace

Table::Table(Table&& other) noexcept
    : m_entries(std::move(other.m_entries)), m_index(std::exchange(other.m_index, nullptr)), m_origin(other.m_origin) {}

Table::~Table() {
    if (m_index != nullptr) {
        std::pmr::polymorphic_allocator<Index>(m_entries.get_allocator()).delete_object(m_index);
    }
}

const Value* Table::find(std::string_view key) const {
    if (m_index) {
        const auto found = m_index->find(key);
        return found == m_index->end() ? nullptr : &m_entries[found->second].value;
    }
    for (const Entry& entry : m_entries) {
        if (entry.key == key) {
            return &entry.value;
        }
    }
    return nullptr;
}

Value* Table::find(std::string_view key) {
    return const_cast<Value*>(static_cast<const Table&>(*this).find(key));
}

Value& Table::insert(std::string_view key, Span key_span, Value value) {
    m_entries.push_back(Entry{key, key_span, std::move(value)});
    if (m_index != nullptr) {
        m_index->emplace(key, m_entries.size() - 1);
    } else if (m_entries.size() >= k_index_threshold) {
        std::pmr::memory_resource* memory = m_entries.get_allocator().resource();
        m_index = std::pmr::polymorphic_allocator<Index>(memory).new_object<Index>();
        m_index->reserve(m_entries.size() * 2);
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            m_index->emplace(m_entries[i].key, i);
        }
    }
    return m_entries.back().value;
}

Type Value::type() const {
    switch (m_storage.index()) {
    case 0: return Type::String;
    case 1: return Type::Integer;
    case 2: return Type::Float;
    case 3: return Type::Boolean;
    case 4: {
        const DateTime& value = std::get<DateTime>(m_storage);
        if (value.date && value.time) {
            return value.offset_minutes ? Type::OffsetDateTime : Type::LocalDateTime;
        }
        return value.date ? Type::LocalDate : Type::LocalTime;
    }
    case 5: return Type::Array;
    default: return Type::Table;
    }
}

Document::Document(std::string_view source)
    : m_memory(make_arena()),
      m_root(std::pmr::polymorphic_allocator<Table>(m_memory.get()).new_object<Table>(Table::Origin::Root, m_memory.get())) {
    m_text = source;
}

std::string_view Document::keep(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    char* copy = static_cast<char*>(m_memory->allocate(text.size(), 1));
    std::memcpy(copy, text.data(), text.size());
    return {copy, text.size()};
}

} // namespace kestrune::formats::toml
