#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/expected.h"
#include "platform/toml/value.h"

namespace kestrune::platform::toml {

// Arrays, inline tables and tables nest at most this deep; deeper documents are refused rather
// than risk the stack of whoever walks the tree.
inline constexpr std::size_t k_max_depth = 128;

// Why a document is not TOML, and the byte offset of the character at which reading stopped
// (the length of the text when it stopped at the end).
struct SyntaxError {
    std::string message;
    std::size_t offset = 0;
};

template <class T>
using ParseResult = Expected<T, SyntaxError>;

// Parses a whole TOML 1.0.0 document into its root table. A leading UTF-8 byte-order mark is
// skipped; offsets still count from the first byte of `text`.
ParseResult<Table> parse(std::string_view text);

} // namespace kestrune::platform::toml
