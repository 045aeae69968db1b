#include "platform/output_stream.h"

#include <cerrno>
#include <poll.h>

#include "platform/descriptor.h"

namespace kestrune::platform {
namespace {

// Writes all of `bytes`, also to a descriptor left non-blocking by whoever shares it: a full pipe
// is waited on until its reader has made room, however slowly it reads.
Expected<void, IoError> write_waiting(int fd, std::string_view bytes) {
    for (;;) {
        std::size_t written = 0;
        auto result = write_all(fd, bytes, &written);
        if (result || (result.error().code() != EAGAIN && result.error().code() != EWOULDBLOCK)) {
            return result;
        }
        bytes.remove_prefix(written);
        pollfd ready{fd, POLLOUT, 0};
        while (::poll(&ready, 1, -1) < 0) {
            if (errno != EINTR) {
                return Unexpected{IoError::last()};
            }
        }
    }
}

} // namespace

Expected<void, IoError> DescriptorStreamBuffer::finish() {
    write_pending(m_pending.size());
    if (m_error) {
        return Unexpected{*m_error};
    }
    return {};
}

DescriptorStreamBuffer::int_type DescriptorStreamBuffer::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
        return sync() == 0 ? traits_type::not_eof(ch) : traits_type::eof();
    }
    if (m_error) {
        return traits_type::eof();
    }
    m_pending += traits_type::to_char_type(ch);
    if (traits_type::to_char_type(ch) == '\n' && !write_complete_lines()) {
        return traits_type::eof();
    }
    return ch;
}

std::streamsize DescriptorStreamBuffer::xsputn(const char* bytes, std::streamsize count) {
    if (m_error) {
        return 0;
    }
    m_pending.append(bytes, static_cast<std::size_t>(count));
    // A child may write to the same descriptor next, so every finished line goes out now.
    if (!write_complete_lines()) {
        return 0;
    }
    return count;
}

int DescriptorStreamBuffer::sync() { return write_pending(m_pending.size()) ? 0 : -1; }

bool DescriptorStreamBuffer::write_pending(std::size_t count) {
    if (m_error) {
        m_pending.clear();
        return false;
    }
    if (count == 0) {
        return true;
    }
    auto written = write_waiting(m_fd, std::string_view(m_pending).substr(0, count));
    if (!written) {
        // The first failure is the one that tells what went wrong; what follows is dropped.
        m_error = std::move(written).error();
        m_pending.clear();
        return false;
    }
    m_pending.erase(0, count);
    return true;
}

bool DescriptorStreamBuffer::write_complete_lines() {
    const std::size_t last_line_feed = m_pending.rfind('\n');
    if (last_line_feed == std::string::npos) {
        return !m_error;
    }
    return write_pending(last_line_feed + 1);
}

} // namespace kestrune::platform
