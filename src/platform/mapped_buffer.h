#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace kestrune::platform {

// A growable byte buffer whose memory is an anonymous private mapping of its own, in the
// kernel's large pages where it offers them: a buffer of hundreds of mebibytes is then filled
// with a few hundred page faults instead of tens of thousands. Growing moves the mapping, never
// the bytes it holds. Memory that cannot be had is IoError::out_of_memory(), and the bytes held
// so far stay as they were. Unmapped when the object goes away.
class MappedBuffer {
public:
    MappedBuffer() = default;
    MappedBuffer(MappedBuffer&& other) noexcept;
    MappedBuffer& operator=(MappedBuffer&& other) noexcept;
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;
    ~MappedBuffer();

    // Makes room for `capacity` bytes in all, so that filling it up to there never grows it.
    [[nodiscard]] IoResult<void> reserve(std::size_t capacity);

    // Adds `bytes` at the end, growing the room when they do not fit.
    [[nodiscard]] IoResult<void> append(std::string_view bytes);

    // The room after the bytes held, to be filled in place and then counted with `commit`;
    // grows it first when there is none.
    [[nodiscard]] IoResult<std::span<char>> spare();

    // Counts the first `count` bytes of the spare room as held.
    void commit(std::size_t count);

    std::string_view view() const { return {m_data, m_size}; }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }

private:
    // The capacity to grow to when `needed` bytes must fit: at least double the present one.
    std::size_t doubled_at_least(std::size_t needed) const;
    // Makes the mapping at least `needed` bytes long.
    IoResult<void> grow_to(std::size_t needed);

    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0; // the length of the mapping
};

// Reads the file at `path` to its end into `buffer`, straight into its memory, making room for
// the file's size first when it is a regular file (a size that cannot be held fails at once).
// Each piece read goes to `on_piece` right after it arrives, while it is still in the cache.
[[nodiscard]] IoResult<void> read_file_into(const std::string& path, MappedBuffer& buffer,
                                            const std::function<void(std::string_view)>& on_piece);

} // namespace kestrune::platform
