/*
 * Keeps freed map nodes of one size in a process-wide list and hands them out again, the last one
 * returned first. Allocation tries the list and then the heap; freeing does the same in reverse,
 * so a block may pass between the two many times. Running calls register shares that set how many
 * blocks the list may hold. One mutex guards the list and the share totals.
 */
#include "core/subchunk_allocator.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/default_memory_budget.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Some compilers announce the address sanitizer with a macro, Clang through __has_feature. That
// test sits in its own #if because a preprocessor lacking __has_feature could not parse the call.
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

// Every kept block has the size block_bytes_, and came from ::operator new, so it may go back
// through ::operator delete.
class RecycledNodes {
public:
    // Reserving the full bound up front means push_back in keep never reallocates, so it cannot
    // throw inside the noexcept recycle_subchunk_node.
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
        // The first block returned fixes the size for the rest of the process; release does not
        // reset it. Blocks of another size are refused from then on.
        if (block_bytes_ == 0) block_bytes_ = bytes;
        // On false the block still belongs to the caller, which must free it.
        if (bytes != block_bytes_ || kept_.size() >= limit()) return false;
        mark_kept(block, bytes);
        kept_.push_back(block);
        return true;
    }

    void release() { free_beyond(0); }

    void add_share(std::size_t nodes) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            shares_ += nodes;
            ++sharing_calls_;
        }
        // Runs after the lock above is gone, because current_limit and free_beyond each take the
        // same non-recursive mutex.
        free_beyond(current_limit());
    }

    // `nodes` must equal the number given to add_share, or the unsigned total drifts or wraps.
    void remove_share(std::size_t nodes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        shares_ -= nodes;
        --sharing_calls_;
    }

    std::size_t size() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return kept_.size();
    }

    std::size_t current_limit() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return limit();
    }

private:
    // Called with the mutex held.
    std::size_t limit() const {
        // Calls are counted apart from their shares because a tiny budget can round to a share of
        // 0, which must mean keeping nothing, not the full bound. Two calls with 4096 each sum to
        // 8192 and are capped at 4096.
        return sharing_calls_ == 0 ? kMaxRecycledSubChunks : std::min(shares_, kMaxRecycledSubChunks);
    }

    // Frees the kept blocks past the first `keep`, outside the lock.
    void free_beyond(std::size_t keep) {
        std::vector<void*> blocks;
        std::size_t bytes = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (kept_.size() <= keep) return;
            // The surplus is moved out under the lock and freed after it, so other threads do not
            // wait on the heap.
            blocks.assign(kept_.begin() + static_cast<std::ptrdiff_t>(keep), kept_.end());
            kept_.resize(keep);
            bytes = block_bytes_;
        }
        for (void* block : blocks) {
            mark_in_use(block, bytes);
            ::operator delete(block);
        }
    }

    std::mutex mutex_;
    std::vector<void*> kept_;
    std::size_t block_bytes_ = 0;
    std::size_t shares_ = 0;
    std::size_t sharing_calls_ = 0;
};

// The nodes of the full bound in proportion to the budget over the default one.
std::size_t share_of_budget(std::uint64_t soft_memory_budget) {
    const std::uint64_t budget = std::min<std::uint64_t>(soft_memory_budget, kDefaultSoftMemoryBudget);
    // Multiplies before dividing, since the quotient alone would be 0 below the default budget.
    // Half the default gives 4096 / 2 = 2048 nodes.
    return static_cast<std::size_t>(std::uint64_t{kMaxRecycledSubChunks} * budget / kDefaultSoftMemoryBudget);
}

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

std::size_t recycled_subchunk_limit() noexcept { return recycled_nodes().current_limit(); }

RecycledSubChunkShare::RecycledSubChunkShare(std::uint64_t soft_memory_budget)
    : nodes_(share_of_budget(soft_memory_budget)) {
    recycled_nodes().add_share(nodes_);
}

RecycledSubChunkShare::~RecycledSubChunkShare() { recycled_nodes().remove_share(nodes_); }

}  // namespace korvel
