#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace kestrune::workflow {

// Compares two paths component by component, not as text. A leading "/" sorts before a leading
// ".", which sorts before "..", which sorts before any plain name; plain names compare as bytes;
// a path that is a leading part of another sorts first. Repeated "/", "." after the first
// component and a trailing "/" make no difference, so "src//a.rs" and "src/./a.rs" equal
// "src/a.rs", while "./src/a.rs" does not.
std::strong_ordering compare_paths(std::string_view a, std::string_view b);

// Whether two paths have the same components.
bool paths_equal(std::string_view a, std::string_view b);

// Path order as a comparator, for sorting and for path-keyed maps.
struct PathLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return compare_paths(a, b) < 0; }
};

} // namespace kestrune::workflow
