/*
 * Keeps chunks in a hash map and puts raw pointers to them, and to their subchunk blocks, in two
 * small tables that lookups try first. The pointers survive a rehash because unordered_map
 * elements do not move, and `take` clears the slots of a chunk before erasing it. Nothing is
 * evicted here: the caller picks candidates with `oldest` and removes them with `take`.
 */
#include "formats/bdx/bdx_chunk_cache.hpp"

#include <algorithm>

namespace korvel {

BdxChunkCache::BdxChunkCache(std::size_t capacity_chunks) {
    // Set before `reserve`, which derives the bucket count from it. The capacity is a sizing hint,
    // not a limit.
    chunks.max_load_factor(1.0F);
    chunks.reserve(capacity_chunks);
}

std::size_t BdxChunkCache::chunk_slot(ChunkPos pos) {
    const std::uint32_t h = static_cast<std::uint32_t>(pos.z) * 0x85EBCA6Bu ^ static_cast<std::uint32_t>(pos.x) * 0x9E3779B1u;
    // Folds the high half into the 8 bits kept. For x = 1, z = 0, h is 0x9E3779B1, and 0xB1 ^ 0x37
    // gives slot 0x86.
    return (h ^ (h >> 16)) & 0xFFu;
}

std::size_t BdxChunkCache::subchunk_slot(const SubChunkPos& key) {
    const std::uint32_t h = static_cast<std::uint32_t>(key.x) * 0x9E3779B1u ^
                            static_cast<std::uint32_t>(key.y) * 0x85EBCA6Bu ^
                            static_cast<std::uint32_t>(key.z) * 0xC2B2AE35u;
    return (h ^ (h >> 16)) & 0xFFu;
}

HotChunk* BdxChunkCache::find(ChunkPos pos) {
    ChunkSlot& slot = chunk_lookaside[chunk_slot(pos)];
    if (slot.chunk != nullptr && slot.pos == pos) {
        last_find_from_lookaside = true;
        stamp(*slot.chunk);
        return slot.chunk;
    }
    last_find_from_lookaside = false;
    const auto found = chunks.find(pos);
    if (found == chunks.end()) return nullptr;
    stamp(found->second);
    slot = {pos, &found->second};
    return &found->second;
}

// Null means only that the slot holds another key; the chunk may still have the subchunk.
SubChunkBlocks* BdxChunkCache::find_subchunk_fast(const SubChunkPos& key) {
    const SubChunkSlot& slot = subchunk_lookaside[subchunk_slot(key)];
    if (slot.chunk == nullptr || slot.blocks == nullptr || !(slot.key == key)) return nullptr;
    stamp(*slot.chunk);
    return slot.blocks;
}

HotChunk& BdxChunkCache::insert(ChunkPos pos) {
    HotChunk& chunk = chunks[pos];
    chunk.data.native_layout = true;
    stamp(chunk);
    chunk_lookaside[chunk_slot(pos)] = {pos, &chunk};
    return chunk;
}

void BdxChunkCache::remember_subchunk(HotChunk& chunk, const SubChunkPos& key, SubChunkBlocks& blocks) {
    // key.y must lie in -4 to 19, which maps to 0 to 23.
    chunk.subchunk_blocks[static_cast<std::size_t>(key.y + 4)] = &blocks;
    refresh_subchunk_slot(chunk, key, &blocks);
}

void BdxChunkCache::refresh_subchunk_slot(HotChunk& chunk, const SubChunkPos& key, SubChunkBlocks* blocks) {
    subchunk_lookaside[subchunk_slot(key)] = {key, &chunk, blocks};
}

bool BdxChunkCache::take(ChunkPos pos, ChunkData& out) {
    const auto found = chunks.find(pos);
    if (found == chunks.end()) return false;
    HotChunk* chunk = &found->second;
    ChunkSlot& slot = chunk_lookaside[chunk_slot(pos)];
    // The slot may by now belong to a colliding chunk, which must keep it.
    if (slot.chunk == chunk) slot = {};
    for (const auto& [y, blocks] : chunk->data.subchunks) {
        SubChunkSlot& sub = subchunk_lookaside[subchunk_slot({pos.x, y, pos.z})];
        if (sub.chunk == chunk) sub = {};
    }
    out = std::move(chunk->data);
    chunks.erase(found);
    return true;
}

std::vector<ChunkPos> BdxChunkCache::oldest(std::size_t n) const {
    std::vector<std::pair<std::uint64_t, ChunkPos>> stamps;
    stamps.reserve(chunks.size());
    for (const auto& [pos, chunk] : chunks) stamps.emplace_back(chunk.last_use, pos);
    n = std::min(n, stamps.size());
    // Partitions without sorting: stamps 5, 1, 9, 3 with n = 2 select 1 and 3.
    std::nth_element(stamps.begin(), stamps.begin() + static_cast<std::ptrdiff_t>(n), stamps.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ChunkPos> selected;
    selected.reserve(n);
    for (std::size_t i = 0; i < n; ++i) selected.push_back(stamps[i].second);
    return selected;
}

}  // namespace korvel
