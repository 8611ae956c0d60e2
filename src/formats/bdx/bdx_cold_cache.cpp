/*
 * Finds payloads by position in a map and orders them in a list, each map entry holding its own
 * list iterator so removal needs no search. Payloads are moved, so each one is either in the cache
 * or handed to the caller.
 */
#include "formats/bdx/bdx_cold_cache.hpp"

#include <utility>

namespace korvel {

void BdxColdCache::put(EncodedSubChunkData payload, std::vector<EncodedSubChunkData>& writes) {
    if (payload.payload.empty()) return;
    if (capacity == 0) {
        writes.push_back(std::move(payload));
        return;
    }
    const SubChunkPos key{payload.x, payload.y, payload.z};
    // Removed before the size check, so no stale payload stays behind when the new one bypasses
    // the cache.
    if (const auto older = entries.find(key); older != entries.end()) erase(older);
    // Counts allocated bytes, not used ones. With capacity 1000 and payloads of 300 allocated
    // bytes, each costs 428, so a third reaches 1284 and evicts the oldest.
    const std::uint64_t cost = payload.payload.capacity() + kEntryOverhead;
    if (cost > capacity) {
        writes.push_back(std::move(payload));
        return;
    }
    order.push_front(key);
    total += cost;
    entries.emplace(key, Entry{std::move(payload.payload), cost, order.begin()});
    while (total > capacity && !order.empty()) {
        const SubChunkPos oldest = order.back();
        const auto entry = entries.find(oldest);
        if (entry == entries.end()) {
            order.pop_back();
            continue;
        }
        writes.push_back({oldest.x, oldest.y, oldest.z, std::move(entry->second.payload), {}});
        erase(entry);
        ++evicted;
    }
    // Taken after eviction, so the peak stays within the capacity.
    if (total > peak) peak = total;
}

std::optional<std::vector<std::uint8_t>> BdxColdCache::take(const SubChunkPos& pos) {
    const auto entry = entries.find(pos);
    if (entry == entries.end()) return std::nullopt;
    std::vector<std::uint8_t> payload = std::move(entry->second.payload);
    erase(entry);
    return payload;
}

std::vector<EncodedSubChunkData> BdxColdCache::next_drain_batch() {
    std::vector<EncodedSubChunkData> batch;
    while (batch.size() < kDrainBatch && !order.empty()) {
        const SubChunkPos oldest = order.back();
        const auto entry = entries.find(oldest);
        if (entry == entries.end()) {
            order.pop_back();
            continue;
        }
        batch.push_back({oldest.x, oldest.y, oldest.z, std::move(entry->second.payload), {}});
        erase(entry);
    }
    return batch;
}

void BdxColdCache::erase(Entries::iterator entry) {
    total -= entry->second.cost;
    // The list node goes first, because its iterator lives in the map entry.
    order.erase(entry->second.position);
    entries.erase(entry);
}

}  // namespace korvel
