#pragma once

#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

#include "formats/expected.h"
#include "platform/io_error.h"

namespace kestrune::platform {

// A stream buffer over a file descriptor that hands each complete line to the descriptor at once
// and remembers the first failed write; after a failure everything further is dropped.
class DescriptorStreamBuffer final : public std::streambuf {
public:
    explicit DescriptorStreamBuffer(int fd) : m_fd(fd) {}

    // Writes what is still held back (a last line without a line feed), then tells the first
    // failure of any write so far.
    Expected<void, IoError> finish();

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int sync() override;

private:
    // Writes the first `count` held-back bytes; false once any write has failed.
    bool write_pending(std::size_t count);
    // Writes every held-back byte up to and including the last line feed.
    bool write_complete_lines();

    int m_fd;
    std::string m_pending;
    std::optional<IoError> m_error;
};

// An output stream over a file descriptor, written line by line, that keeps its first write
// failure for the end of the command instead of losing it.
class DescriptorOutput {
public:
    explicit DescriptorOutput(int fd) : m_buffer(fd), m_stream(&m_buffer) {}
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
