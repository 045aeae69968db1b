#include "platform/mapped_buffer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/descriptor.h"

namespace kestrune::platform {
namespace {

// Mappings come in whole large pages: a length that is a multiple of this lets the kernel place
// the mapping on a large-page boundary, and growing by moving keeps it there.
constexpr std::size_t k_large_page_bytes = 2 * 1024 * 1024;

// How much a file read hands over at a time: small enough to still be in the cache when it is
// looked at, large enough to keep system calls few.
constexpr std::size_t k_read_piece_bytes = 512 * 1024;

// Every argument of ours but the length is always valid, so a length the kernel refuses (EINVAL
// from mremap for one beyond the address space) means the memory cannot be had, as ENOMEM does.
IoError mapping_error(int code) {
    return code == ENOMEM || code == EINVAL ? IoError::out_of_memory() : IoError::from_errno(code);
}

} // namespace

MappedBuffer::MappedBuffer(MappedBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)) {}

MappedBuffer& MappedBuffer::operator=(MappedBuffer&& other) noexcept {
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
    return *this;
}

MappedBuffer::~MappedBuffer() {
    if (m_data != nullptr) {
        ::munmap(m_data, m_capacity);
    }
}

IoResult<void> MappedBuffer::reserve(std::size_t capacity) {
    if (capacity <= m_capacity) {
        return {};
    }
    return grow_to(capacity);
}

IoResult<void> MappedBuffer::append(std::string_view bytes) {
    if (bytes.size() > m_capacity - m_size) {
        if (bytes.size() > std::numeric_limits<std::size_t>::max() - m_size) {
            return Unexpected{IoError::out_of_memory()};
        }
        TRY(grow_to(doubled_at_least(m_size + bytes.size())));
    }
    std::copy(bytes.begin(), bytes.end(), m_data + m_size);
    m_size += bytes.size();
    return {};
}

IoResult<std::span<char>> MappedBuffer::spare() {
    if (m_size == m_capacity) {
        TRY(grow_to(doubled_at_least(m_size + 1)));
    }
    return std::span<char>(m_data + m_size, m_capacity - m_size);
}

std::size_t MappedBuffer::doubled_at_least(std::size_t needed) const {
    // Doubling keeps the moves few when no length was known in advance.
    if (m_capacity > std::numeric_limits<std::size_t>::max() / 2) {
        return needed;
    }
    return std::max(needed, 2 * m_capacity);
}

void MappedBuffer::commit(std::size_t count) { m_size += std::min(count, m_capacity - m_size); }

IoResult<void> MappedBuffer::grow_to(std::size_t needed) {
    if (needed > std::numeric_limits<std::size_t>::max() - (k_large_page_bytes - 1)) {
        return Unexpected{IoError::out_of_memory()};
    }
    const std::size_t length = (needed + k_large_page_bytes - 1) / k_large_page_bytes * k_large_page_bytes;
    void* mapped = m_data == nullptr
                       ? ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                       : ::mremap(m_data, m_capacity, length, MREMAP_MAYMOVE);
    if (mapped == MAP_FAILED) {
        return Unexpected{mapping_error(errno)};
    }
    // Where the kernel gives large pages only on request, this is the request; where it offers
    // none, the buffer works the same in ordinary pages.
    ::madvise(mapped, length, MADV_HUGEPAGE);
    m_data = static_cast<char*>(mapped);
    m_capacity = length;
    return {};
}

IoResult<void> read_file_into(const std::string& path, MappedBuffer& buffer,
                              const std::function<void(std::string_view)>& on_piece) {
    TRY_ASSIGN(const char* name, system_path(path));
    const FileDescriptor fd(::open(name, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return Unexpected{IoError::last()};
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return Unexpected{IoError::last()};
    }
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        // A file larger than the memory at hand is a failure of this read, not of the tool.
        TRY(buffer.reserve(buffer.size() + static_cast<std::size_t>(info.st_size)));
    }
    for (;;) {
        // A buffer filled to its reserved size is only grown when the file turns out longer.
        char probe[4096];
        std::span<char> room(probe, sizeof probe);
        const bool full = buffer.size() == buffer.capacity();
        if (!full) {
            TRY_ASSIGN(room, buffer.spare());
        }
        TRY_ASSIGN(const std::size_t got, read_some(fd.get(), room.first(std::min(room.size(), k_read_piece_bytes))));
        if (got == 0) {
            return {};
        }
        const std::string_view piece(room.data(), got);
        on_piece(piece);
        if (full) {
            TRY(buffer.append(piece));
        } else {
            buffer.commit(piece.size());
        }
    }
}

} // namespace kestrune::platform
