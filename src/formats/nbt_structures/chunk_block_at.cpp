/*
 * Looks up one block of a chunk map by world coordinates, going from column to subchunk to cell
 * and answering air where the column or subchunk is absent.
 */
#include "formats/nbt_structures/chunk_block_at.hpp"

namespace korvel {

std::uint32_t chunk_layer_block_at(const ChunkDataMap& chunks, const RuntimeRegistry& registry, std::int32_t x,
                                   std::int32_t y, std::int32_t z, std::size_t layer) {
    const auto chunk = chunks.find(ChunkPos{static_cast<std::int32_t>(floor_div16(x)),
                                            static_cast<std::int32_t>(floor_div16(z))});
    if (chunk == chunks.end()) return registry.air_runtime_id;
    // Rounds down below 64 too: y = 60 gives key -1 and local height 60 - 64 + 16 = 12.
    const std::int64_t key = floor_div16(static_cast<std::int64_t>(y) - 64);
    const auto subchunk = chunk->second.subchunks.find(static_cast<std::int32_t>(key));
    if (subchunk == chunk->second.subchunks.end()) return registry.air_runtime_id;
    const auto local_y = static_cast<std::uint32_t>(static_cast<std::int64_t>(y) - 64 - 16 * key);
    const auto index = frame_layer_index(static_cast<std::uint32_t>(floor_mod16(x)), local_y,
                                         static_cast<std::uint32_t>(floor_mod16(z)));
    // The layer is not checked here and must be a valid index.
    return subchunk->second.layers[layer][index];
}

}  // namespace korvel
