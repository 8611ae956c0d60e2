#include "core/subchunk_allocator.hpp"

#include <memory>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KORVEL_POISON_KEPT_NODES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEL_POISON_KEPT_NODES 1
#endif
#endif
#ifdef KORVEL_POISON_KEPT_NODES
#include <sanitizer/asan_interface.h>
#endif

namespace korvel {

namespace {

// A kept block stays poisoned under the address sanitizer, so a use after
// the map freed it is still reported.
void mark_kept(void* block, std::size_t bytes) {
#ifdef KORVEL_POISON_KEPT_NODES
    ASAN_POISON_MEMORY_REGION(block, bytes);
#else
    (void)block;
    (void)bytes;
#endif
}

void mark_in_use(void* block, std::size_t bytes) {
#ifdef KORVEL_POISON_KEPT_NODES
    ASAN_UNPOISON_MEMORY_REGION(block, bytes);
#else
    (void)block;
    (void)bytes;
#endif
}

class RecycledNodes {
public:
    RecycledNodes() { kept_.reserve(kMaxRecycledSubChunks); }

    void* take(std::size_t bytes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (bytes != block_bytes_ || kept_.empty()) return nullptr;
        void* block = kept_.back();
        kept_.pop_back();
        mark_in_use(block, bytes);
        return block;
    }

    bool keep(void* block, std::size_t bytes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (block_bytes_ == 0) block_bytes_ = bytes;
        if (bytes != block_bytes_ || kept_.size() >= kMaxRecycledSubChunks) return false;
        mark_kept(block, bytes);
        kept_.push_back(block);
        return true;
    }

    void release() {
        std::vector<void*> blocks;
        std::size_t bytes = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            blocks.assign(kept_.begin(), kept_.end());
            kept_.clear();
            bytes = block_bytes_;
        }
        for (void* block : blocks) {
            mark_in_use(block, bytes);
            ::operator delete(block);
        }
    }

    std::size_t size() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return kept_.size();
    }

private:
    std::mutex mutex_;
    std::vector<void*> kept_;
    std::size_t block_bytes_ = 0;
};

// Never destroyed: maps in static storage may free their nodes after any
// destructor of this file would have run.
RecycledNodes& recycled_nodes() {
    static RecycledNodes* nodes = new RecycledNodes();
    return *nodes;
}

}  // namespace

void* allocate_subchunk_node(std::size_t bytes) {
    if (void* block = recycled_nodes().take(bytes)) return block;
    return ::operator new(bytes);
}

void recycle_subchunk_node(void* block, std::size_t bytes) noexcept {
    if (!recycled_nodes().keep(block, bytes)) ::operator delete(block);
}

void release_recycled_subchunks() noexcept { recycled_nodes().release(); }

std::size_t recycled_subchunk_count() noexcept { return recycled_nodes().size(); }

}  // namespace korvel
