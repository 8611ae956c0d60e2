#pragma once
// What a placement keeps of the world it writes into: inside the structure's
// box the structure's blocks (air included) win, and so do its block entities
// in every subchunk it writes; elsewhere, blocks of stored subchunks and the
// chunk's stored block entities stay.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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

// The stored subchunk with every cell inside the box made air; absent when
// the world stores nothing there.
Result<std::optional<SubChunkBlocks>> cleared_in_stored(const SubChunkMerge& merge, ChunkPos chunk, std::int32_t y,
                                                        std::uint32_t air);

// A subchunk to encode and the cells (library order) it keeps as the world stored them.
struct KeptCellsMerge {
    SubChunkBlocks blocks;
    std::vector<std::uint16_t> kept_cells;
};

// The subchunk to encode in place of `placed`, whose layer 0 may hold
// kKeptCellId: over the stored subchunk (`merge` may be null: nothing is
// stored) the placed blocks inside the box, but the stored ones at kept
// cells; without a stored subchunk kept cells are air. Absent when there is
// nothing to write: every placed cell inside the box is kept, or nothing is
// stored and the result is all air.
Result<std::optional<KeptCellsMerge>> merge_keeping_cells(const SubChunkMerge* merge, ChunkPos chunk, std::int32_t y,
                                                          const SubChunkBlocks& placed, bool placed_native,
                                                          std::uint32_t air);

// The world subchunks one write replaced in a chunk column: bit
// y - kLowestSubChunkY stands for subchunk y. `kept` lists, sorted, the
// world positions in them the write left as they were.
struct WrittenColumn {
    ChunkPos pos;
    std::uint32_t subchunks = 0;
    std::vector<BlockPos> kept{};
};

// The columns the payloads go to, each once, ordered by x, then z.
std::vector<WrittenColumn> written_columns(std::span<const EncodedSubChunkData> payloads);

// The stored entities of `column` a write keeps, in their order: those
// outside the box, in a subchunk it did not write or at a cell it kept. The
// blocks at the other cells were replaced, so their entities no longer
// belong to them.
std::vector<BlockEntity> entities_not_replaced(const BlockBox& box, const WrittenColumn& column,
                                               std::vector<BlockEntity> entities);

// For each entity with bytes, whether a later one with bytes stands at its
// cell: a cell holds one block, so it keeps the later entity alone.
std::vector<bool> superseded_at_their_cells(std::span<const BlockEntity> entities);

// The stored entities at positions none of `placed` takes, in their order.
std::vector<BlockEntity> entities_beside(std::span<const BlockEntity> placed, std::vector<BlockEntity> stored);

}  // namespace korvel
