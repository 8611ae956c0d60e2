/*
 * Finds the subchunk holding one block position of a column and tests that cell's layer 0 for the
 * kept-cell id; a position outside the column or in an absent subchunk gives false.
 */
#include "core/kept_cell.hpp"

namespace korvel {

bool at_kept_cell(const ChunkData& column, const BlockPos& position) {
    if (position.x < 0 || position.x > 15 || position.z < 0 || position.z > 15) return false;
    const std::int64_t key = floor_div16(position.y);
    const auto subchunk = column.subchunks.find(static_cast<std::int32_t>(key));
    if (subchunk == column.subchunks.end()) return false;
    const auto x = static_cast<std::uint32_t>(position.x);
    // Relative to the floored key, so y = -1 has key -1 and lands at 15.
    const auto y = static_cast<std::uint32_t>(position.y - 16 * key);
    const auto z = static_cast<std::uint32_t>(position.z);
    const std::uint32_t cell = column.native_layout ? native_layer_index(x, y, z) : frame_layer_index(x, y, z);
    return subchunk->second.layers[0][cell] == kKeptCellId;
}

}  // namespace korvel
