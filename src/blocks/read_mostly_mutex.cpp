#include "blocks/read_mostly_mutex.hpp"

#include <atomic>

namespace korvel {
namespace {

// Threads get shards round-robin at first use; a thread keeps its shard, so
// unlock_shared finds the lock its lock_shared took.
std::size_t reader_shard(std::size_t shard_count) {
    static std::atomic<std::size_t> next_thread{0};
    thread_local const std::size_t thread_number = next_thread.fetch_add(1, std::memory_order_relaxed);
    return thread_number % shard_count;
}

}  // namespace

void ReadMostlyMutex::lock() {
    for (Shard& shard : shards_) shard.mutex.lock();
}

void ReadMostlyMutex::unlock() {
    for (auto shard = shards_.rbegin(); shard != shards_.rend(); ++shard) shard->mutex.unlock();
}

void ReadMostlyMutex::lock_shared() { shards_[reader_shard(kShardCount)].mutex.lock_shared(); }

void ReadMostlyMutex::unlock_shared() { shards_[reader_shard(kShardCount)].mutex.unlock_shared(); }

}  // namespace korvel
