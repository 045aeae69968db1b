#include "platform/io_error.h"

#include <cerrno>
#include <cstring>

namespace kestrune::platform {

IoError IoError::from_errno(int code) {
    IoError error;
    error.m_code = code;
    return error;
}

IoError IoError::last() { return from_errno(errno); }

IoError IoError::described(std::string description) {
    IoError error;
    error.m_description = std::move(description);
    return error;
}

IoError IoError::out_of_memory() {
    // Short enough to need no allocation of its own when memory has just run out.
    return described("out of memory");
}

std::string IoError::text() const {
    if (m_code == 0) {
        return m_description;
    }
    return describe_errno(m_code) + " (os error " + std::to_string(m_code) + ")";
}

std::string describe_errno(int code) {
    // strerrordesc_np is locale-independent, so the text never depends on the user's language.
    if (const char* description = strerrordesc_np(code)) {
        return description;
    }
    return "Unknown error " + std::to_string(code);
}

} // namespace kestrune::platform
