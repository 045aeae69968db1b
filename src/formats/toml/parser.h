#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "formats/expected.h"
#include "formats/toml/value.h"

namespace kestrune::formats::toml {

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

// Parses a whole TOML 1.0.0 document. A leading UTF-8 byte-order mark is skipped; offsets still
// count from the first byte of `text`. The document refers into `text`, which must outlive it.
ParseResult<Document> parse(std::string_view text);

// A temporary string would be gone before the document that refers into it.
template <class Text>
    requires std::is_same_v<std::remove_cvref_t<Text>, std::string> && std::is_rvalue_reference_v<Text&&>
ParseResult<Document> parse(Text&& text) = delete;

} // namespace kestrune::formats::toml
