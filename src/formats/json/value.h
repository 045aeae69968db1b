#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace kestrune::formats::json {

struct Member;

// One JSON value. Objects keep their members in insertion order; the compact writer sorts keys
// when it writes. A non-negative integer is always held as unsigned, a negative one as signed,
// and every other number (a fraction, an exponent, an integer beyond 64 bits) as a double.
class Value {
public:
    enum class Kind { Null, Boolean, Unsigned, Signed, Float, String, Array, Object };
    using Array = std::vector<Value>;
    using Object = std::vector<Member>;

    // Constructors are defined below `Member`, which the variant needs complete.
    Value();
    Value(std::nullptr_t);
    Value(bool boolean);
    // Any integer type; bool and char are left out so that neither turns into a number unseen.
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Value(T number);
    Value(double number);
    Value(std::string text);
    Value(std::string_view text);
    Value(const char* text);
    Value(Array elements);
    Value(Object members);

    // An empty array or object.
    static Value array();
    static Value object();

    Kind kind() const { return static_cast<Kind>(m_data.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    // The value as that kind, or none (a null pointer) when it is of another kind.
    std::optional<bool> as_bool() const;
    std::optional<std::uint64_t> as_u64() const; // a non-negative integer
    std::optional<std::int64_t> as_i64() const;  // an integer within the signed 64-bit range
    std::optional<double> as_f64() const;        // any number
    const std::string* as_string() const;
    const Array* as_array() const;
    Array* as_array();
    const Object* as_object() const;
    Object* as_object();

    // The member's value, or null when this is not an object or has no such member.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // The member's value when it is a string, else null.
    const std::string* find_string(std::string_view key) const;

    // Sets a member, replacing the value of an existing one in place or appending a new one. A
    // value that is not an object becomes an empty object first.
    Value& set(std::string key, Value value);
    // Appends an element. A value that is not an array becomes an empty array first.
    Value& push_back(Value element);

    // Structural equality; objects compare member by member in order, numbers by kind and value.
    friend bool operator==(const Value& left, const Value& right);

private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
                 Object>
        m_data;
};

// One member of an object.
struct Member {
    std::string key;
    Value value;

    friend bool operator==(const Member& left, const Member& right) = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool boolean) : m_data(boolean) {}
template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
Value::Value(T number) {
    if constexpr (std::is_signed_v<T>) {
        if (number < 0) {
            m_data = static_cast<std::int64_t>(number);
            return;
        }
    }
    m_data = static_cast<std::uint64_t>(number);
}
inline Value::Value(double number) : m_data(number) {}
inline Value::Value(std::string text) : m_data(std::move(text)) {}
inline Value::Value(std::string_view text) : m_data(std::string(text)) {}
inline Value::Value(const char* text) : m_data(std::string(text)) {}
inline Value::Value(Array elements) : m_data(std::move(elements)) {}
inline Value::Value(Object members) : m_data(std::move(members)) {}
inline Value Value::array() { return Value(Array{}); }
inline Value Value::object() { return Value(Object{}); }

} // namespace kestrune::formats::json
