#include "workflow/path_order.h"

#include <algorithm>

namespace kestrune::workflow {
namespace {

// Kinds in their sort order; plain names sort after every special component.
enum class ComponentKind { Root, Current, Parent, Name };

struct Component {
    ComponentKind kind;
    std::string_view name;

    std::strong_ordering operator<=>(const Component& other) const {
        if (const auto order = kind <=> other.kind; order != 0) {
            return order;
        }
        // string_view compares through char_traits<char>, which orders bytes as unsigned.
        return name.compare(other.name) <=> 0;
    }
};

// Walks a path's components without allocating, so sorting thousands of paths stays cheap.
class Components {
public:
    explicit Components(std::string_view path) : m_rest(path) {
        if (!m_rest.empty() && m_rest.front() == '/') {
            m_pending_root = true;
        } else if (m_rest == "." || m_rest.starts_with("./")) {
            m_pending_current = true;
            m_rest.remove_prefix(1);
        }
    }

    // The next component, or false at the end.
    bool next(Component& component) {
        if (m_pending_root) {
            m_pending_root = false;
            component = {ComponentKind::Root, {}};
            return true;
        }
        if (m_pending_current) {
            m_pending_current = false;
            component = {ComponentKind::Current, {}};
            return true;
        }
        for (;;) {
            while (!m_rest.empty() && m_rest.front() == '/') {
                m_rest.remove_prefix(1);
            }
            if (m_rest.empty()) {
                return false;
            }
            const std::size_t end = std::min(m_rest.find('/'), m_rest.size());
            const std::string_view part = m_rest.substr(0, end);
            m_rest.remove_prefix(end);
            if (part == ".") {
                continue;
            }
            component = {part == ".." ? ComponentKind::Parent : ComponentKind::Name, part};
            return true;
        }
    }

private:
    std::string_view m_rest;
    bool m_pending_root = false;
    bool m_pending_current = false;
};

} // namespace

std::strong_ordering compare_paths(std::string_view a, std::string_view b) {
    Components left(a);
    Components right(b);
    for (;;) {
        Component x{};
        Component y{};
        const bool has_x = left.next(x);
        const bool has_y = right.next(y);
        if (!has_x || !has_y) {
            return has_x <=> has_y;
        }
        if (const auto order = x <=> y; order != 0) {
            return order;
        }
    }
}

bool paths_equal(std::string_view a, std::string_view b) { return compare_paths(a, b) == 0; }

} // namespace kestrune::workflow
