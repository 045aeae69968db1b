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

DescriptorStreamBuffer::DescriptorStreamBuffer(int fd, Buffering buffering) : m_fd(fd), m_buffering(buffering) {
    if (buffering == Buffering::Blocks) {
        // Taken once, so that holding output back never needs memory later on.
        m_pending.reserve(k_output_block);
    }
}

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
    const char byte = traits_type::to_char_type(ch);
    m_pending += byte;
    return write_due(std::string_view(&byte, 1)) ? ch : traits_type::eof();
}

std::streamsize DescriptorStreamBuffer::xsputn(const char* bytes, std::streamsize count) {
    if (m_error) {
        return 0;
    }
    const std::string_view piece(bytes, static_cast<std::size_t>(count));
    if (m_buffering == Buffering::Blocks && m_pending.size() + piece.size() > k_output_block) {
        // What is held goes first; a piece as large as the whole buffer then goes straight
        // out instead of through it.
        if (!write_pending(m_pending.size())) {
            return 0;
        }
        if (piece.size() >= k_output_block) {
            return write_out(piece) ? count : 0;
        }
    }
    m_pending.append(piece);
    return write_due(piece) ? count : 0;
}

int DescriptorStreamBuffer::sync() { return write_pending(m_pending.size()) ? 0 : -1; }

bool DescriptorStreamBuffer::write_out(std::string_view bytes) {
    if (m_error) {
        return false;
    }
    if (bytes.empty()) {
        return true;
    }
    auto written = write_waiting(m_fd, bytes);
    if (!written) {
        // The first failure is the one that tells what went wrong; what follows is dropped.
        m_error = std::move(written).error();
        return false;
    }
    return true;
}

bool DescriptorStreamBuffer::write_pending(std::size_t count) {
    const bool written = write_out(std::string_view(m_pending).substr(0, count));
    if (!written) {
        m_pending.clear();
        return false;
    }
    m_pending.erase(0, count);
    return true;
}

bool DescriptorStreamBuffer::write_due(std::string_view added) {
    if (m_buffering == Buffering::Blocks) {
        return m_pending.size() < k_output_block || write_pending(m_pending.size());
    }
    // Only what was just added can have completed a line.
    const std::size_t last_line_feed = added.rfind('\n');
    if (last_line_feed == std::string_view::npos) {
        return true;
    }
    return write_pending(m_pending.size() - (added.size() - last_line_feed - 1));
}

} // namespace kestrune::platform
