#pragma once
// The allocator of a store's tree nodes: equal blocks carved from slabs of a
// pool the store shares with its copies, freed blocks handed out again. A
// store of a million small entries asks the heap for a few hundred slabs,
// not a million nodes scattered among a reader's passing allocations; the
// slabs go back to the heap once the pool's last node is freed.
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvel {

class NodePool {
public:
    // A block of `bytes`; the first request fixes the pool's block size, and
    // a request of another size goes to the heap.
    void* allocate(std::size_t bytes);
    void deallocate(void* block, std::size_t bytes) noexcept;

private:
    // A freed block holds the link to the next free one.
    struct FreeBlock {
        FreeBlock* next;
    };
    static constexpr std::size_t kBlocksPerSlab = 4096;

    std::size_t block_bytes_ = 0;
    std::vector<std::unique_ptr<std::byte[]>> slabs_;
    std::size_t carved_ = kBlocksPerSlab;  // blocks carved from the last slab
    FreeBlock* free_ = nullptr;
    std::size_t live_ = 0;
};

template <typename T>
class NodePoolAllocator {
public:
    using value_type = T;
    // Copies, moves and swaps of a store take its pool along.
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    NodePoolAllocator() : pool_(std::make_shared<NodePool>()) {}
    template <typename U>
    NodePoolAllocator(const NodePoolAllocator<U>& other) noexcept : pool_(other.pool_) {}

    T* allocate(std::size_t n) {
        if (n != 1) return std::allocator<T>().allocate(n);
        return static_cast<T*>(pool_->allocate(sizeof(T)));
    }
    void deallocate(T* block, std::size_t n) noexcept {
        if (n != 1) return std::allocator<T>().deallocate(block, n);
        pool_->deallocate(block, sizeof(T));
    }

    template <typename U>
    bool operator==(const NodePoolAllocator<U>& other) const noexcept {
        return pool_ == other.pool_;
    }

private:
    template <typename U>
    friend class NodePoolAllocator;
    std::shared_ptr<NodePool> pool_;
};

}  // namespace korvel
