/*
 * Finds blocks in a map of chunk columns by going from position to column, then to a subchunk key,
 * then to an index inside the layer. A missing column or subchunk reads as air instead of failing.
 * Single lookups repeat the whole path, while the row reader resolves it once per 16 blocks.
 */
#include "formats/common/chunk_block_at.hpp"

#include <algorithm>

namespace korvel {

// The pointer refers into the map itself, so it must not outlive the map's entry.
const BlockLayer* chunk_layer_of(const ChunkDataMap& chunks, ChunkPos chunk, std::int32_t key, std::size_t layer) {
    const auto column = chunks.find(chunk);
    if (column == chunks.end()) return nullptr;
    const auto subchunk = column->second.subchunks.find(key);
    if (subchunk == column->second.subchunks.end()) return nullptr;
    return &subchunk->second.layers[layer];
}

std::uint32_t column_layer_block_at(const ChunkData& column, const RuntimeRegistry& registry, std::int32_t x,
                                    std::int32_t y, std::int32_t z, std::size_t layer) {
    // Heights are taken relative to the world floor and divided rounding down, so a relative
    // height of -1 falls in key -1 at local height 15, not in key 0.
    const std::int64_t key = floor_div16(static_cast<std::int64_t>(y) - kWorldFloorOffset);
    const auto subchunk = column.subchunks.find(static_cast<std::int32_t>(key));
    if (subchunk == column.subchunks.end()) return registry.air_runtime_id;
    const auto lx = static_cast<std::uint32_t>(floor_mod16(x));
    const auto ly = static_cast<std::uint32_t>(static_cast<std::int64_t>(y) - kWorldFloorOffset - 16 * key);
    const auto lz = static_cast<std::uint32_t>(floor_mod16(z));
    // A column may hold either of two layer orders, and its own flag decides which index formula
    // applies.
    const std::uint32_t index = column.native_layout ? native_layer_index(lx, ly, lz) : frame_layer_index(lx, ly, lz);
    return subchunk->second.layers[layer][index];
}

std::uint32_t chunk_layer_block_at(const ChunkDataMap& chunks, const RuntimeRegistry& registry, std::int32_t x,
                                   std::int32_t y, std::int32_t z, std::size_t layer) {
    const auto column = chunks.find(ChunkPos{static_cast<std::int32_t>(floor_div16(x)), static_cast<std::int32_t>(floor_div16(z))});
    if (column == chunks.end()) return registry.air_runtime_id;
    return column_layer_block_at(column->second, registry, x, y, z, layer);
}

// Indexes by the frame order without consulting the column's layout flag, so the columns passed in
// must hold that order.
void chunk_row_blocks(const ChunkDataMap& chunks, std::uint32_t air, std::int32_t y, std::int32_t z,
                      std::span<std::uint32_t> row) {
    const std::int64_t key = floor_div16(static_cast<std::int64_t>(y) - kWorldFloorOffset);
    const auto local_y = static_cast<std::uint32_t>(static_cast<std::int64_t>(y) - kWorldFloorOffset - 16 * key);
    const auto chunk_z = static_cast<std::int32_t>(floor_div16(z));
    const auto local_z = static_cast<std::uint32_t>(floor_mod16(z));
    for (std::size_t start = 0; start < row.size(); start += 16) {
        const ChunkPos chunk{static_cast<std::int32_t>(start / 16), chunk_z};
        const BlockLayer* blocks = chunk_layer_of(chunks, chunk, static_cast<std::int32_t>(key), 0);
        // The last stretch may be short: a row of 20 is read as 0..15 from chunk 0 and 16..19 from
        // chunk 1.
        const std::size_t end = std::min(row.size(), start + 16);
        for (std::size_t x = start; x < end; ++x) {
            row[x] = blocks == nullptr ? air
                                       : (*blocks)[frame_layer_index(static_cast<std::uint32_t>(x - start), local_y,
                                                                     local_z)];
        }
    }
}

}  // namespace korvel
