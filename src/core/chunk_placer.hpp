#pragma once
// Writes the blocks of one chunk column, creating subchunks on first use with
// layer 0 (and layer 1 when asked) filled with air. Shared by the sparse block
// store and the readers that keep flat block records.
#include <cstddef>
#include <cstdint>

#include "core/value_types.hpp"
#include "core/waterlogged_cells.hpp"

namespace korvel {

// The column's subchunk at the key, made on first use with layer 0 (and
// layer 1 when asked) filled with air.
inline SubChunkBlocks& air_filled_subchunk(ChunkData& chunk, std::int32_t key, std::uint32_t air,
                                           bool fill_second_layer) {
    return chunk.subchunks.try_emplace(key, LayerFills{air, fill_second_layer ? air : 0}).first->second;
}

class ChunkPlacer {
public:
    ChunkPlacer(ChunkData& chunk, ChunkPos pos, BlockPos offset, CellBlocks cells, bool fill_second_layer)
        : chunk_(chunk), cx_(pos.x), cz_(pos.z), offset_(offset), cells_(cells), fill_second_layer_(fill_second_layer) {}

    // Places the block stored at `stored` (the offset not yet applied) in the
    // layer, summing in 64 bits. With `checked`, a block outside this column
    // fails; without, it is passed over. A first-layer block marked as
    // waterlogged stands in still water when both layers are filled; a later
    // unmarked one at the cell takes the water away again.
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
        SubChunkBlocks& blocks =
            air_filled_subchunk(chunk_, static_cast<std::int32_t>(key), cells_.air, fill_second_layer_);
        const std::uint32_t index = frame_layer_index(static_cast<std::uint32_t>(lx), static_cast<std::uint32_t>(ly),
                                                      static_cast<std::uint32_t>(lz));
        if (layer != 0) {
            blocks.layers[layer][index] = runtime_id;
            return true;
        }
        blocks.layers[0][index] = unmarked_block_id(runtime_id);
        if (is_waterlogged_id(runtime_id)) {
            if (!fill_second_layer_) return true;
            blocks.layers[1][index] = cells_.water;
            wet_ = true;
        } else if (wet_ && blocks.layers[1][index] == cells_.water) {
            blocks.layers[1][index] = cells_.air;
        }
        return true;
    }

private:
    ChunkData& chunk_;
    std::int64_t cx_;
    std::int64_t cz_;
    BlockPos offset_;
    CellBlocks cells_;
    bool fill_second_layer_;
    bool wet_ = false;  // water placed here: only then can a later block have some to take away
};

}  // namespace korvel
