#pragma once
// Encoded subchunk payloads that left the BDX world stream's chunk cache,
// kept by recency within a byte capacity so a subchunk touched again soon is
// reloaded without a database read. What does not fit goes to a write list.
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/value_types.hpp"
#include "core/world_target.hpp"

namespace korvel {

struct SubChunkPosHash {
    std::size_t operator()(const SubChunkPos& pos) const noexcept {
        std::uint64_t h = static_cast<std::uint32_t>(pos.x);
        h = h * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint32_t>(pos.y);
        h = h * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint32_t>(pos.z);
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

class BdxColdCache {
public:
    static constexpr std::size_t kEntryOverhead = 128;
    static constexpr std::size_t kDrainBatch = 1024;

    explicit BdxColdCache(std::uint64_t capacity_bytes) : capacity(capacity_bytes) {}

    // Stores the payload, replacing an older one at its position; an empty
    // payload is dropped, one costing more than the capacity goes straight
    // to `writes`, and the least recently stored payloads that no longer fit
    // are moved there.
    void put(EncodedSubChunkData payload, std::vector<EncodedSubChunkData>& writes);
    // Moves the payload out of the cache; absent when it holds none.
    std::optional<std::vector<std::uint8_t>> take(const SubChunkPos& pos);
    // Up to 1024 payloads, least recently stored first, removed from the cache.
    std::vector<EncodedSubChunkData> next_drain_batch();

    bool empty() const { return order.empty(); }
    std::size_t size() const { return entries.size(); }
    std::uint64_t total_bytes() const { return total; }
    std::uint64_t peak_bytes() const { return peak; }
    std::uint64_t evictions() const { return evicted; }

private:
    struct Entry {
        std::vector<std::uint8_t> payload;
        std::uint64_t cost = 0;
        std::list<SubChunkPos>::iterator position;
    };
    using Entries = std::unordered_map<SubChunkPos, Entry, SubChunkPosHash>;

    void erase(Entries::iterator entry);

    std::uint64_t capacity;
    Entries entries;
    std::list<SubChunkPos> order;  // most recently stored first
    std::uint64_t total = 0;
    std::uint64_t peak = 0;
    std::uint64_t evicted = 0;
};

}  // namespace korvel
