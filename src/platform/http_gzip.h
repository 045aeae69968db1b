#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kestrune::platform::http {

// Whether a body whose Content-Encoding values, joined by ", ", read `content_encoding` is
// undone: gzip alone, by its name or its old alias "x-gzip", in any case. Any other coding,
// several codings or an unknown one leave the body exactly as it was sent.
bool is_gzip_alone(std::string_view content_encoding);

// Undoes the gzip content coding of a response body as it streams in, through a fixed output
// buffer, so a large body is never held twice. Memory running out, in zlib as anywhere else,
// throws std::bad_alloc.
class GzipDecoder {
public:
    // Receives each piece of decoded output; returns false to stop decoding.
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual bool accept(std::string_view decoded) = 0;
    };

    GzipDecoder();
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;
    ~GzipDecoder();

    // Decodes the next bytes of the body into `sink`. False when they are not gzip data (see
    // `problem`) or the sink stopped.
    [[nodiscard]] bool feed(std::string_view encoded, Sink& sink);

    // Whether the body seen so far is complete: empty, or ending where a gzip member ends.
    bool complete() const;

    // Why the data is not gzip, "invalid gzip data: ..."; empty while nothing is wrong.
    const std::string& problem() const { return m_problem; }

private:
    struct Stream;
    std::unique_ptr<Stream> m_stream;
    bool m_started = false;
    bool m_member_open = false;
    std::string m_problem;
};

} // namespace kestrune::platform::http
