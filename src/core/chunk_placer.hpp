#pragma once
// Writes the blocks of one chunk column, creating subchunks on first use with
// layer 0 (and layer 1 when asked) filled with air. Shared by the sparse block
// store and the readers that keep flat block records.
#include <cstddef>
#include <cstdint>

#include "core/value_types.hpp"

namespace korvel {

// The column's subchunk at the key, made on first use with layer 0 (and
// layer 1 when asked) filled with air.
inline SubChunkBlocks& air_filled_subchunk(ChunkData& chunk, std::int32_t key, std::uint32_t air,
                                           bool fill_second_layer) {
    return chunk.subchunks.try_emplace(key, LayerFills{air, fill_second_layer ? air : 0}).first->second;
}

class ChunkPlacer {
public:
    ChunkPlacer(ChunkData& chunk, ChunkPos pos, BlockPos offset, std::uint32_t air, bool fill_second_layer)
        : chunk_(chunk), cx_(pos.x), cz_(pos.z), offset_(offset), air_(air), fill_second_layer_(fill_second_layer) {}

    // Places the block stored at `stored` (the offset not yet applied) in the
    // layer, summing in 64 bits. With `checked`, a block outside this column
    // fails; without, it is passed over.
    bool place(const BlockPos& stored, std::uint32_t runtime_id, bool checked, std::size_t layer = 0) {
        const std::int64_t px = std::int64_t{stored.x} + offset_.x;
        const std::int64_t py = std::int64_t{stored.y} + offset_.y;
        const std::int64_t pz = std::int64_t{stored.z} + offset_.z;
        const std::int64_t key = floor_div16(py - kWorldFloorOffset);
        const std::int64_t lx = px - 16 * cx_;
        const std::int64_t ly = py - 16 * (key + 4);
        const std::int64_t lz = pz - 16 * cz_;
        const bool local = lx >= 0 && lx < 16 && ly >= 0 && ly < 16 && lz >= 0 && lz < 16;
        if (checked && !local) return false;
        if (!local) return true;
        SubChunkBlocks& blocks = air_filled_subchunk(chunk_, static_cast<std::int32_t>(key), air_, fill_second_layer_);
        blocks.layers[layer][frame_layer_index(static_cast<std::uint32_t>(lx), static_cast<std::uint32_t>(ly),
                                           static_cast<std::uint32_t>(lz))] = runtime_id;
        return true;
    }

private:
    ChunkData& chunk_;
    std::int64_t cx_;
    std::int64_t cz_;
    BlockPos offset_;
    std::uint32_t air_;
    bool fill_second_layer_;
};

}  // namespace korvel
