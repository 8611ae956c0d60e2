#pragma once
// The allocator of the chunk frame's subchunk maps. A map node holding a
// whole subchunk (two 16 KiB layers) comes from a process-wide recycling
// store: a batch of chunks the caller frees leaves its nodes there for the
// next batch, instead of the heap handing the pages back to the system and
// the next batch faulting them in again. Everything smaller (bucket arrays)
// goes to the ordinary heap.
//
// Bound: the store keeps at most kMaxRecycledSubChunks nodes (128 MiB), and
// never more than were in use at once, since a node is made new only when the
// store is empty; a closed reader and a finished conversion or placement
// call empty it (release_recycled_subchunks). While calls run, the bound is
// their budgets' share (RecycledSubChunkShare), so that a call at a small
// budget is not left holding 128 MiB of idle nodes.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvel {

// Node size from which allocations are recycled: a subchunk's two layers.
inline constexpr std::size_t kRecycledNodeMinBytes = 2 * 4096 * 4;
inline constexpr std::size_t kMaxRecycledSubChunks = 4096;

// A block of `bytes`, recycled when one of that size is kept.
void* allocate_subchunk_node(std::size_t bytes);
// Keeps the block for reuse while the bound allows, frees it otherwise.
void recycle_subchunk_node(void* block, std::size_t bytes) noexcept;
// Frees every kept block (a reader closing, say).
void release_recycled_subchunks() noexcept;
std::size_t recycled_subchunk_count() noexcept;
// The number of nodes the store may keep now.
std::size_t recycled_subchunk_limit() noexcept;

// A running call's share of the store: kMaxRecycledSubChunks at the default
// budget, in proportion to the budget below it, never more. Calls running at
// once add their shares; with none running the store keeps the full bound.
// Nodes kept past a lowered bound are freed at once.
class RecycledSubChunkShare {
public:
    explicit RecycledSubChunkShare(std::uint64_t soft_memory_budget);
    ~RecycledSubChunkShare();
    RecycledSubChunkShare(const RecycledSubChunkShare&) = delete;
    RecycledSubChunkShare& operator=(const RecycledSubChunkShare&) = delete;

private:
    std::size_t nodes_;
};

template <class T>
struct SubChunkAllocator {
    using value_type = T;

    SubChunkAllocator() noexcept = default;
    template <class U>
    SubChunkAllocator(const SubChunkAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n == 1 && sizeof(T) >= kRecycledNodeMinBytes) return static_cast<T*>(allocate_subchunk_node(sizeof(T)));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n == 1 && sizeof(T) >= kRecycledNodeMinBytes) return recycle_subchunk_node(p, sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }

    template <class U>
    friend bool operator==(const SubChunkAllocator&, const SubChunkAllocator<U>&) noexcept {
        return true;
    }
};

}  // namespace korvel
