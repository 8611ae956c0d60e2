#pragma once
// What a placement keeps of the world it writes into: inside the structure's
// box the structure's blocks (air included) win; outside it, blocks of stored
// subchunks and the chunk's stored block entities stay.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/value_types.hpp"
#include "core/world_target.hpp"
#include "platform/result.hpp"

namespace korvel {

struct SubChunkMerge {
    BlockBox box;  // world block positions the structure owns
    // The subchunk the world stores, both layers in library order; absent when it stores none.
    std::function<Result<std::optional<SubChunkBlocks>>(SubChunkPos)> load_stored;
};

// The world blocks a structure of `size` covers when its minimum corner lands
// at the corner of subchunk `origin`; clamped to the int32 field.
BlockBox placement_box(SubChunkPos origin, Size size);

bool box_contains(const BlockBox& box, const BlockPos& pos);

// The box holds every block of world subchunk (chunk, y).
bool box_covers_subchunk(const BlockBox& box, ChunkPos chunk, std::int32_t y);

// The subchunk to encode in place of `placed` (layers in library order when
// `placed_native`, else frame order): the stored one with the placed blocks
// inside the box written over it. Absent when `placed` is to be written as it
// is: the box covers the subchunk, or the world stores nothing there.
Result<std::optional<SubChunkBlocks>> merge_with_stored(const SubChunkMerge& merge, ChunkPos chunk, std::int32_t y,
                                                        const SubChunkBlocks& placed, bool placed_native);

// The entities whose positions lie outside the box, in their order.
std::vector<BlockEntity> entities_outside(const BlockBox& box, std::vector<BlockEntity> entities);

}  // namespace korvel
