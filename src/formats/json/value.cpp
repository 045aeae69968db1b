#include "formats/json/value.h"

#include <limits>

namespace kestrune::formats::json {

std::optional<bool> Value::as_bool() const {
    if (const bool* boolean = std::get_if<bool>(&m_data)) {
        return *boolean;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
    if (const std::uint64_t* number = std::get_if<std::uint64_t>(&m_data)) {
        return *number;
    }
    return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
    if (const std::int64_t* number = std::get_if<std::int64_t>(&m_data)) {
        return *number;
    }
    if (const std::uint64_t* number = std::get_if<std::uint64_t>(&m_data)) {
        if (*number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(*number);
        }
    }
    return std::nullopt;
}

std::optional<double> Value::as_f64() const {
    switch (kind()) {
    case Kind::Unsigned: return static_cast<double>(std::get<std::uint64_t>(m_data));
    case Kind::Signed: return static_cast<double>(std::get<std::int64_t>(m_data));
    case Kind::Float: return std::get<double>(m_data);
    default: return std::nullopt;
    }
}

const std::string* Value::as_string() const { return std::get_if<std::string>(&m_data); }

const Value::Array* Value::as_array() const { return std::get_if<Array>(&m_data); }

Value::Array* Value::as_array() { return std::get_if<Array>(&m_data); }

const Value::Object* Value::as_object() const { return std::get_if<Object>(&m_data); }

Value::Object* Value::as_object() { return std::get_if<Object>(&m_data); }

const Value* Value::find(std::string_view key) const {
    const Object* members = as_object();
    if (members == nullptr) {
        return nullptr;
    }
    for (const Member& member : *members) {
        if (member.key == key) {
            return &member.value;
        }
    }
    return nullptr;
}

Value* Value::find(std::string_view key) {
    return const_cast<Value*>(static_cast<const Value&>(*this).find(key));
}

const std::string* Value::find_string(std::string_view key) const {
    const Value* member = find(key);
    return member == nullptr ? nullptr : member->as_string();
}

Value& Value::set(std::string key, Value value) {
    if (!is_object()) {
        m_data = Object{};
    }
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    Object& members = std::get<Object>(m_data);
    members.push_back(Member{std::move(key), std::move(value)});
    return members.back().value;
}

Value& Value::push_back(Value element) {
    if (!is_array()) {
        m_data = Array{};
    }
    Array& elements = std::get<Array>(m_data);
    elements.push_back(std::move(element));
    return elements.back();
}

bool operator==(const Value& left, const Value& right) { return left.m_data == right.m_data; }

} // namespace kestrune::formats::json
