#pragma once

#include <type_traits>
#include <utility>
#include <variant>

// The result type of every layer of the tool, so it stands in the tool's own namespace; it sits
// with the formats because they are the lowest layer that uses it.
namespace kestrune {

// Wraps an error on its way out of a function that returns Expected<T, E>.
template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

// Either a value or an error. g++ 12 has no std::expected in C++20 mode, so this is ours.
template <class T, class E>
class [[nodiscard]] Expected {
public:
    Expected(T value) : m_state(std::in_place_index<0>, std::move(value)) {}

    template <class U>
        requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, T>) &&
                 (!std::is_same_v<std::remove_cvref_t<U>, Expected>)
    Expected(U&& value) : m_state(std::in_place_index<0>, std::forward<U>(value)) {}

    template <class F>
        requires std::is_constructible_v<E, F&&>
    Expected(Unexpected<F> failure) : m_state(std::in_place_index<1>, std::move(failure.error)) {}

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }

    E& error() & { return std::get<1>(m_state); }
    const E& error() const& { return std::get<1>(m_state); }
    E&& error() && { return std::get<1>(std::move(m_state)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, E> m_state;
};

// Success without a value, or an error.
template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    Expected() = default;

    template <class F>
        requires std::is_constructible_v<E, F&&>
    Expected(Unexpected<F> failure) : m_error(std::move(failure.error)), m_failed(true) {}

    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }

    E& error() & { return m_error; }
    const E& error() const& { return m_error; }
    E&& error() && { return std::move(m_error); }

private:
    E m_error{};
    bool m_failed = false;
};

} // namespace kestrune

#define KESTRUNE_CONCAT_INNER(a, b) a##b
#define KESTRUNE_CONCAT(a, b) KESTRUNE_CONCAT_INNER(a, b)

// Returns the error of `expr` from the enclosing function; the error converts to the
// enclosing function's error type.
#define TRY(expr)                                                                              \
    do {                                                                                       \
        auto&& kestrune_try_result_ = (expr);                                                  \
        if (!kestrune_try_result_) {                                                           \
            return ::kestrune::Unexpected{std::move(kestrune_try_result_).error()};  \
        }                                                                                      \
    } while (false)

#define KESTRUNE_TRY_ASSIGN_IMPL(tmp, var, expr)                                               \
    auto&& tmp = (expr);                                                                       \
    if (!tmp) {                                                                                \
        return ::kestrune::Unexpected{std::move(tmp).error()};                       \
    }                                                                                          \
    var = std::move(tmp).value()

// Declares or assigns `var` from the value of `expr`, or returns its error.
#define TRY_ASSIGN(var, expr) KESTRUNE_TRY_ASSIGN_IMPL(KESTRUNE_CONCAT(kestrune_try_, __LINE__), var, expr)
