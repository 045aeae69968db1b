#pragma once

#include <optional>
#include <string_view>

namespace kestrune::workflow {

// The last plain component of a path: empty components and "." do not count, so "a/b/" and
// "a/b/." both end in "b"; none when the path ends in "..", or is only "/" or ".".
std::optional<std::string_view> file_name(std::string_view path);

// The part of the file name after its last "."; none when the name has no ".", or when its only
// "." is its first character (".toml" has none, "a." has the empty one).
std::optional<std::string_view> extension(std::string_view path);

} // namespace kestrune::workflow
