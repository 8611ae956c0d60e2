#pragma once
// The hot chunks of the BDX world stream: columns in the world library's
// layer order, each with direct pointers to its subchunks' blocks, found
// through two direct-mapped lookaside tables before the hash map. Recency is
// a stamp per access; the oldest are found by partial selection.
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/value_types.hpp"

namespace korvel {

struct HotChunk {
    ChunkData data;
    std::array<SubChunkBlocks*, 24> subchunk_blocks{};  // subchunk Y at Y + 4
    std::uint64_t last_use = 0;
};

class BdxChunkCache {
public:
    static constexpr std::size_t kLookasideSlots = 256;

    explicit BdxChunkCache(std::size_t capacity_chunks);

    // The hot chunk through the lookaside table or the map, stamped; null when absent.
    HotChunk* find(ChunkPos pos);
    // A subchunk of a hot chunk through its lookaside slot, stamped; null when absent.
    SubChunkBlocks* find_subchunk_fast(const SubChunkPos& key);
    // A new empty hot chunk, stamped.
    HotChunk& insert(ChunkPos pos);
    // Registers a subchunk the chunk now holds.
    void remember_subchunk(HotChunk& chunk, const SubChunkPos& key, SubChunkBlocks& blocks);
    void refresh_subchunk_slot(HotChunk& chunk, const SubChunkPos& key, SubChunkBlocks* blocks);
    // Moves the chunk's data out and forgets the chunk; false when it is not hot.
    bool take(ChunkPos pos, ChunkData& out);
    // Up to n positions with the smallest stamps, in no particular order.
    std::vector<ChunkPos> oldest(std::size_t n) const;

    std::size_t size() const { return chunks.size(); }
    bool empty() const { return chunks.empty(); }
    void stamp(HotChunk& chunk) { chunk.last_use = ++clock; }

    // Which lookaside served the last find (for the detail counters).
    bool last_find_from_lookaside = false;

private:
    struct ChunkSlot {
        ChunkPos pos;
        HotChunk* chunk = nullptr;
    };
    struct SubChunkSlot {
        SubChunkPos key;
        HotChunk* chunk = nullptr;
        SubChunkBlocks* blocks = nullptr;
    };

    static std::size_t chunk_slot(ChunkPos pos);
    static std::size_t subchunk_slot(const SubChunkPos& key);

    std::unordered_map<ChunkPos, HotChunk, ChunkPosHash> chunks;
    std::array<ChunkSlot, kLookasideSlots> chunk_lookaside{};
    std::array<SubChunkSlot, kLookasideSlots> subchunk_lookaside{};
    std::uint64_t clock = 0;
};

}  // namespace korvel
