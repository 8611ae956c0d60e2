/*
 * Hands out equal blocks from the free list first, then from the unused tail of the last slab, and
 * adds a slab when both run out. Freeing the last live block drops all slabs at once.
 */
#include "core/node_pool.hpp"

#include <algorithm>
#include <new>

namespace korvel {
namespace {

// Blocks keep the heap's alignment, so any node fits.
std::size_t block_size_for(std::size_t bytes) {
    constexpr std::size_t align = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    // At least a pointer, since a freed block stores its link in place; at alignment 16, 40 bytes
    // become 48.
    return (std::max(bytes, sizeof(void*)) + align - 1) / align * align;
}

}  // namespace

void* NodePool::allocate(std::size_t bytes) {
    if (block_bytes_ == 0) block_bytes_ = block_size_for(bytes);
    if (block_size_for(bytes) != block_bytes_) return ::operator new(bytes);
    ++live_;
    if (free_ != nullptr) {
        FreeBlock* block = free_;
        free_ = block->next;
        return block;
    }
    if (carved_ == kBlocksPerSlab) {
        // Left unset: a block is written before it is read.
        slabs_.push_back(std::unique_ptr<std::byte[]>(new std::byte[kBlocksPerSlab * block_bytes_]));
        carved_ = 0;
    }
    return slabs_.back().get() + block_bytes_ * carved_++;
}

void NodePool::deallocate(void* block, std::size_t bytes) noexcept {
    if (block_size_for(bytes) != block_bytes_) return ::operator delete(block);
    free_ = new (block) FreeBlock{free_};
    if (--live_ != 0) return;
    // The free list points into these slabs, so it is reset with them.
    slabs_.clear();
    carved_ = kBlocksPerSlab;
    free_ = nullptr;
}

}  // namespace korvel
