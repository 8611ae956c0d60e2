#pragma once
// A reader-writer lock for tables that are read far more often than written:
// readers take one of several cache-line-separated shared locks, picked per
// thread, so concurrent lookups do not contend on one counter; a writer takes
// every shard in a fixed order. Meets the standard SharedMutex requirements
// used by std::shared_lock and std::unique_lock.
#include <array>
#include <cstddef>
#include <shared_mutex>

namespace korvel {

class ReadMostlyMutex {
public:
    ReadMostlyMutex() = default;
    ReadMostlyMutex(const ReadMostlyMutex&) = delete;
    ReadMostlyMutex& operator=(const ReadMostlyMutex&) = delete;

    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

private:
    static constexpr std::size_t kShardCount = 16;
    struct alignas(64) Shard {
        std::shared_mutex mutex;
    };
    std::array<Shard, kShardCount> shards_;
};

}  // namespace korvel
