#pragma once
// Block entities of a structure sorted into the chunks a caller asks for, and
// back from a chunk to the structure.
#include <optional>
#include <span>
#include <vector>

#include "core/value_types.hpp"

namespace korvel {

// Where a structure position lands, moved by `offset` and down by the world
// floor offset: its chunk and its chunk-local position; none past the int32 range.
struct ChunkCell {
    ChunkPos chunk;
    BlockPos local;
};
std::optional<ChunkCell> chunk_cell_of(const BlockPos& at, const BlockPos& offset);

// `entities` at structure positions, moved by `offset` and down by the world
// floor offset, each in its chunk with chunk-local x and z; every asked chunk
// has an entry, entities of other chunks or past the int32 range are left out.
BlockEntityMap block_entities_by_chunk(std::span<const BlockEntity> entities, const BlockPos& offset,
                                       std::span<const ChunkPos> positions);
// The same for entities made for the call, moved rather than copied.
BlockEntityMap block_entities_by_chunk(std::vector<BlockEntity>&& entities, const BlockPos& offset,
                                       std::span<const ChunkPos> positions);

// Where an entity of the chunk stands in a structure of the size (x and z of
// the chunk grid, y up from the world floor offset); none outside it.
std::optional<BlockPos> structure_position_of(ChunkPos chunk, const BlockEntity& entity, const Size& size);

}  // namespace korvel
