#include "formats/toml/arena.h"

#include <cstddef>
#include <new>
#include <sys/mman.h>
#include <utility>
#include <vector>

namespace kestrune::formats::toml {
namespace {

constexpr std::size_t k_block_size = 1024 * 1024;
constexpr std::size_t k_large_request = k_block_size / 4;

// Under AddressSanitizer every piece is allocated on its own, so that the sanitizer sees each
// piece's bounds; the arena then only frees them together.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool k_tracked = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool k_tracked = true;
#else
constexpr bool k_tracked = false;
#endif
#else
constexpr bool k_tracked = false;
#endif

// Blocks kept for the next document on this thread; enough for a tree of 32 MiB.
constexpr std::size_t k_kept_blocks = 32;

void* map_memory(std::size_t size) {
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return memory;
}

// Blocks of a finished document wait here for the next one, so that reading many documents does
// not fault in fresh pages for each.
class BlockCache {
public:
    BlockCache() = default;
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;
    ~BlockCache() {
        for (void* block : m_blocks) {
            ::munmap(block, k_block_size);
        }
    }

    void* take() {
        if (m_blocks.empty()) {
            return map_memory(k_block_size);
        }
        void* block = m_blocks.back();
        m_blocks.pop_back();
        return block;
    }

    void give_back(void* block) {
        if (m_blocks.size() < k_kept_blocks) {
            m_blocks.push_back(block);
        } else {
            ::munmap(block, k_block_size);
        }
    }

private:
    std::vector<void*> m_blocks;
};

thread_local BlockCache t_block_cache;

// Memory that is handed out in order and given back all at once. Its blocks are mapped from the
// system rather than taken from the C library's heap: a document's tree is large and
// short-lived, and in the heap it would fragment what the records built from it allocate.
class Arena final : public std::pmr::memory_resource {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() override {
        for (void* block : m_blocks) {
            t_block_cache.give_back(block);
        }
        for (const auto& [memory, size] : m_large) {
            ::munmap(memory, size);
        }
        for (const auto& [memory, alignment] : m_tracked) {
            ::operator delete(memory, std::align_val_t(alignment));
        }
    }

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        if constexpr (k_tracked) {
            void* memory = ::operator new(bytes, std::align_val_t(alignment));
            m_tracked.emplace_back(memory, alignment);
            return memory;
        }
        if (bytes > k_large_request) {
            // Large requests (long arrays, long tables) get memory of their own, page-aligned.
            const std::size_t size = (bytes + 4095) / 4096 * 4096;
            m_large.emplace_back(map_memory(size), size);
            return m_large.back().first;
        }
        std::size_t start = (m_used + alignment - 1) & ~(alignment - 1);
        if (m_blocks.empty() || start + bytes > k_block_size) {
            m_blocks.push_back(t_block_cache.take());
            start = 0;
        }
        m_used = start + bytes;
        return static_cast<std::byte*>(m_blocks.back()) + start;
    }

    void do_deallocate(void* memory, std::size_t bytes, std::size_t) override {
        // Small pieces stay until the whole arena goes; a large one (the old buffer of a growing
        // array) is returned at once.
        if (k_tracked || bytes <= k_large_request) {
            return;
        }
        for (auto large = m_large.begin(); large != m_large.end(); ++large) {
            if (large->first == memory) {
                ::munmap(large->first, large->second);
                m_large.erase(large);
                return;
            }
        }
    }

    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::vector<void*> m_blocks;
    std::vector<std::pair<void*, std::size_t>> m_large;
    std::vector<std::pair<void*, std::size_t>> m_tracked;
    std::size_t m_used = 0;
};

} // namespace

std::unique_ptr<std::pmr::memory_resource> make_arena() { return std::make_unique<Arena>(); }

} // namespace kestrune::formats::toml
