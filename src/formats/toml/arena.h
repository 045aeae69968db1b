#pragma once

#include <memory>
#include <memory_resource>

namespace kestrune::formats::toml {

// Memory for one document's tree: handed out in order and given back all at once when the
// resource goes; deallocating a small piece does nothing.
std::unique_ptr<std::pmr::memory_resource> make_arena();

} // namespace kestrune::formats::toml
