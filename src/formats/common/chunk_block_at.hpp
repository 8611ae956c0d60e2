#pragma once
// Block lookup in a map of materialised chunks, for writers that walk a
// structure block by block in their file order.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/value_types.hpp"
#include "blocks/runtime_registry.hpp"

namespace korvel {

// Block layer `layer` (0 or 1) of the subchunk `key` of a chunk column, in
// the frame order; null where the chunk or the subchunk is absent (air).
const BlockLayer* chunk_layer_of(const ChunkDataMap& chunks, ChunkPos chunk, std::int32_t key,
                                            std::size_t layer);

// The runtime id of block layer `layer` at structure position (x, y, z) of
// one column, whichever layer order it holds; air where the subchunk is absent.
std::uint32_t column_layer_block_at(const ChunkData& column, const RuntimeRegistry& registry, std::int32_t x,
                                    std::int32_t y, std::int32_t z, std::size_t layer);

// The layer-0 runtime id of one column at structure position (x, y, z).
inline std::uint32_t subchunk_block_at(const ChunkData& column, const RuntimeRegistry& registry, std::int32_t x,
                                       std::int32_t y, std::int32_t z) {
    return column_layer_block_at(column, registry, x, y, z, 0);
}

// The runtime id of block layer `layer` (0 or 1) at structure position
// (x, y, z); air where the chunk or its subchunk is absent.
std::uint32_t chunk_layer_block_at(const ChunkDataMap& chunks, const RuntimeRegistry& registry, std::int32_t x,
                                   std::int32_t y, std::int32_t z, std::size_t layer);

// The layer-0 runtime ids of the row at (y, z) from x = 0 on, one id per
// element of `row`; each 16-block stretch looks its subchunk up once.
void chunk_row_blocks(const ChunkDataMap& chunks, std::uint32_t air, std::int32_t y, std::int32_t z,
                      std::span<std::uint32_t> row);

// The layer-0 runtime id at structure position (x, y, z).
inline std::uint32_t chunk_block_at(const ChunkDataMap& chunks, const RuntimeRegistry& registry, std::int32_t x,
                                    std::int32_t y, std::int32_t z) {
    return chunk_layer_block_at(chunks, registry, x, y, z, 0);
}

}  // namespace korvel
