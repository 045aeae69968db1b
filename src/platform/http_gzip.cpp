#include "platform/http_gzip.h"

#include <array>
#include <new>
#include <zlib.h>

#include "formats/text.h"

namespace kestrune::platform::http {
namespace {

// Window bits 15 for the largest window, plus 16 to accept the gzip wrapper only.
constexpr int k_gzip_window_bits = 15 + 16;
constexpr std::size_t k_output_buffer_bytes = 64 * 1024;

} // namespace

bool is_gzip_alone(std::string_view content_encoding) {
    return formats::equals_ignoring_ascii_case(content_encoding, "gzip") ||
           formats::equals_ignoring_ascii_case(content_encoding, "x-gzip");
}

struct GzipDecoder::Stream {
    z_stream z{};
    bool ready = false;
    std::array<unsigned char, k_output_buffer_bytes> out{};
};

GzipDecoder::GzipDecoder() : m_stream(std::make_unique<Stream>()) {
    const int status = inflateInit2(&m_stream->z, k_gzip_window_bits);
    if (status == Z_MEM_ERROR) {
        throw std::bad_alloc();
    }
    m_stream->ready = status == Z_OK;
}

GzipDecoder::~GzipDecoder() {
    if (m_stream->ready) {
        inflateEnd(&m_stream->z);
    }
}

bool GzipDecoder::feed(std::string_view encoded, Sink& sink) {
    if (!m_problem.empty()) {
        return false;
    }
    if (!m_stream->ready) {
        m_problem = "invalid gzip data: the decoder could not be set up";
        return false;
    }
    z_stream& z = m_stream->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(encoded.data()));
    z.avail_in = static_cast<uInt>(encoded.size());
    bool more = z.avail_in > 0;
    while (more) {
        if (!m_member_open) {
            // A gzip body may hold several members one after another; each decodes in turn.
            if (m_started && inflateReset(&z) != Z_OK) {
                m_problem = "invalid gzip data: the decoder could not be reset";
                return false;
            }
            m_started = true;
            m_member_open = true;
        }
        const uInt input_before = z.avail_in;
        z.next_out = m_stream->out.data();
        z.avail_out = static_cast<uInt>(m_stream->out.size());
        const int status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_MEM_ERROR) {
            // zlib's window did not fit: memory ran out, the data may be fine.
            throw std::bad_alloc();
        }
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            m_problem = std::string("invalid gzip data: ") + (z.msg != nullptr ? z.msg : "unreadable stream");
            return false;
        }
        const std::size_t produced = m_stream->out.size() - z.avail_out;
        if (produced > 0 &&
            !sink.accept(std::string_view(reinterpret_cast<const char*>(m_stream->out.data()), produced))) {
            return false;
        }
        if (status == Z_STREAM_END) {
            m_member_open = false;
            more = z.avail_in > 0;
        } else if (produced == 0 && z.avail_in == input_before) {
            if (z.avail_in > 0) {
                // Input left over with room to write means zlib cannot go on.
                m_problem = "invalid gzip data: the decoder made no progress";
                return false;
            }
            more = false; // zlib has taken the whole piece and waits for the next one

        } else {
            // A full output buffer may leave decoded bytes waiting inside zlib.
            more = z.avail_in > 0 || z.avail_out == 0;
        }
    }
    return true;
}

bool GzipDecoder::complete() const { return m_problem.empty() && !m_member_open; }

} // namespace kestrune::platform::http
