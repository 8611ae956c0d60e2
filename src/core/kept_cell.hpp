#pragma once
// Cells that keep the world's block (kKeptCellId in layer 0: a structure
// void, a cell of no part), as a column placed over a world holds them.
#include "core/value_types.hpp"

namespace korvel {

// Whether the column's cell at a block entity's position (x and z within the
// column, y as its subchunk keys count) keeps the world's block.
bool at_kept_cell(const ChunkData& column, const BlockPos& position);

}  // namespace korvel
