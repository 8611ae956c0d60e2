/*
 * Fills the requested chunks by calling the block function for each position that lies both in the
 * chunk and in the size; a chunk outside the size gets an empty entry.
 */
#include "support/generated_structure.hpp"

#include <algorithm>

namespace korvel::testkit {

Result<ChunkDataMap> GeneratedStructure::get_chunks(std::span<const ChunkPos> positions) const {
    ChunkDataMap chunks;
    for (const ChunkPos& pos : positions) {
        ChunkData& chunk = chunks[pos];
        for (int y = 0; y < size_.y; ++y)
            for (int z = std::max(0, pos.z * 16); z < std::min(size_.z, pos.z * 16 + 16); ++z)
                for (int x = std::max(0, pos.x * 16); x < std::min(size_.x, pos.x * 16 + 16); ++x) {
                    // Structure y 0 falls in subchunk -4 and y 70 in subchunk 0.
                    auto [slot, inserted] =
                        chunk.subchunks.try_emplace(static_cast<int>(floor_div16(y - kWorldFloorOffset)));
                    // Only a new subchunk is filled, as a later fill would wipe blocks already
                    // set; places beyond the size stay air.
                    if (inserted) slot->second.layers[0].fill(air_);
                    slot->second.layers[0][frame_layer_index(x % 16, static_cast<std::uint32_t>(floor_mod16(y)), z % 16)] =
                        block_(x, y, z);
                }
    }
    return make_value(std::move(chunks));
}

}  // namespace korvel::testkit
