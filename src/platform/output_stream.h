#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "formats/expected.h"
#include "platform/io_error.h"

namespace kestrune::platform {

// When what is written to a descriptor stream actually reaches the descriptor.
enum class Buffering {
    // Each complete line at once: for a stream whose every line must be out as soon as it is
    // written, such as standard error.
    Lines,
    // Held until a flush, until `k_output_block` bytes are held, or until the end: few writes for
    // much output. Whoever lets another process write to the same place flushes first.
    Blocks,
};

// How many bytes a stream with `Buffering::Blocks` holds back at the most.
inline constexpr std::size_t k_output_block = 64 * 1024;

// A stream buffer over a file descriptor that writes every byte, waiting for room on a
// non-blocking descriptor, and remembers the first failed write; after a failure everything
// further is dropped.
class DescriptorStreamBuffer final : public std::streambuf {
public:
    DescriptorStreamBuffer(int fd, Buffering buffering);

    // Writes what is still held back, then tells the first failure of any write so far.
    Expected<void, IoError> finish();

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int sync() override;

private:
    // Writes `bytes` to the descriptor; false once any write has failed.
    bool write_out(std::string_view bytes);
    // Writes the first `count` held-back bytes; false once any write has failed.
    bool write_pending(std::size_t count);
    // Writes what the buffering says must go now that `added` has been appended.
    bool write_due(std::string_view added);

    int m_fd;
    Buffering m_buffering;
    std::string m_pending;
    std::optional<IoError> m_error;
};

// An output stream over a file descriptor that keeps its first write failure for the end of the
// command instead of losing it.
class DescriptorOutput {
public:
    DescriptorOutput(int fd, Buffering buffering) : m_buffer(fd, buffering), m_stream(&m_buffer) {}
    DescriptorOutput(const DescriptorOutput&) = delete;
    DescriptorOutput& operator=(const DescriptorOutput&) = delete;
    // Writes what is still held back; a failure here has nobody left to tell.
    ~DescriptorOutput() { static_cast<void>(m_buffer.finish()); }

    std::ostream& stream() { return m_stream; }

    // Writes what is still held back and tells the first failure of any write so far.
    Expected<void, IoError> finish() { return m_buffer.finish(); }

private:
    DescriptorStreamBuffer m_buffer;
    std::ostream m_stream;
};

} // namespace kestrune::platform
