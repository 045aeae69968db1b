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

IoError IoError::about(std::string subject) const {
    IoError error = *this;
    error.m_subject = m_subject.empty() ? std::move(subject) : std::move(subject) + ": " + m_subject;
    return error;
}

std::string IoError::text() const {
    std::string text = m_subject.empty() ? std::string() : m_subject + ": ";
    if (m_code == 0) {
        return text + m_description;
    }
    return text + describe_errno(m_code) + " (os error " + std::to_string(m_code) + ")";
}

std::string describe_errno(int code) {
    // strerrordesc_np is locale-independent, so the text never depends on the user's language.
    if (const char* description = strerrordesc_np(code)) {
        return description;
    }
    return "Unknown error " + std::to_string(code);
}

} // namespace kestrune::platform
