/*
 * Fills and empties a cache that appends encoded entries to one byte arena and refers to them by
 * offset and size. follow() has to run before the cache is used for a new generation, because the
 * stored ids carry none.
 */
#include "world_storage/entry_bytes_cache.hpp"

#include <algorithm>
#include <cstring>

namespace Delvane::detail {

void EntryBytesCache::follow(std::uint64_t generation) {
    if (generation == generation_) return;
    direct_.clear();
    far_.clear();
    arena_.clear();
    count_ = 0;
    generation_ = generation;
}

void EntryBytesCache::store(std::uint32_t runtimeId, std::span<const std::uint8_t> entry) {
    if (entry.empty() || count_ >= kEntryBytesCacheMaxEntries) return;
    const std::size_t start = arena_.size();
    // Subtracting cannot wrap, as the arena never grows past the bound.
    if (entry.size() > kEntryBytesCacheMaxBytes - start) return;
    Ref& slot = slotFor(runtimeId);
    // The first bytes stored for an id stay until the generation changes.
    if (slot.size != 0) return;
    // Grown by hand so that the capacity never passes the byte bound.
    if (start + entry.size() > arena_.capacity()) {
        arena_.reserve(std::min(kEntryBytesCacheMaxBytes, std::max({start + entry.size(), 2 * arena_.capacity(),
                                                                     std::size_t{4096}})));
    }
    arena_.resize(start + entry.size());
    std::memcpy(arena_.data() + start, entry.data(), entry.size());
    slot = {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(entry.size())};
    ++count_;
}

EntryBytesCache::Ref& EntryBytesCache::slotFor(std::uint32_t runtimeId) {
    if (runtimeId >= kDirectEntryIds) return far_[runtimeId];
    if (runtimeId >= direct_.size()) {
        // On an empty table id 300 gives 301 slots; id 301 then doubles them to 602.
        const std::size_t grown = std::max<std::size_t>({std::size_t{runtimeId} + 1, 2 * direct_.size(), 256});
        direct_.resize(std::min<std::size_t>(grown, kDirectEntryIds));
    }
    return direct_[runtimeId];
}

}  // namespace Delvane::detail
