#include "platform/toml/value.h"

namespace kestrune::platform::toml {
namespace {

// Below this many entries a linear scan beats hashing.
constexpr std::size_t k_index_threshold = 16;

} // namespace

const Value* Table::find(std::string_view key) const {
    if (!m_index.empty()) {
        const auto found = m_index.find(key);
        return found == m_index.end() ? nullptr : &m_entries[found->second].value;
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

Value& Table::insert(std::string key, Span key_span, Value value) {
    m_entries.push_back(Entry{std::move(key), key_span, std::move(value)});
    if (!m_index.empty()) {
        m_index.emplace(m_entries.back().key, m_entries.size() - 1);
    } else if (m_entries.size() >= k_index_threshold) {
        m_index.reserve(m_entries.size() * 2);
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            m_index.emplace(m_entries[i].key, i);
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

} // namespace kestrune::platform::toml
