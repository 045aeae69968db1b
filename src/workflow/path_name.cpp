#include "workflow/path_name.h"

namespace kestrune::workflow {

std::optional<std::string_view> file_name(std::string_view path) {
    std::optional<std::string_view> last;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view component = path.substr(start, end - start);
        if (!component.empty() && component != ".") {
            last = component;
        }
        start = end + 1;
    }
    if (last == "..") {
        return std::nullopt;
    }
    return last;
}

std::optional<std::string_view> extension(std::string_view path) {
    const std::optional<std::string_view> name = file_name(path);
    if (!name) {
        return std::nullopt;
    }
    const std::size_t dot = name->rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    return name->substr(dot + 1);
}

} // namespace kestrune::workflow
