#pragma once
// The cells of a structure of parts (a Litematic's regions, an AxiomBP's
// stored sections) as a placement over a world's blocks writes them: every
// cell of a part, air where the part has no block; the cells between parts
// keep the world's blocks.
#include <cstdint>
#include <span>

#include "core/value_types.hpp"

namespace korvel {

// A part's cells in the structure's frame (offset applied; y from the world
// floor), bounds included.
struct PartBox {
    std::int64_t min_x = 0;
    std::int64_t min_y = 0;
    std::int64_t min_z = 0;
    std::int64_t max_x = 0;
    std::int64_t max_y = 0;
    std::int64_t max_z = 0;
};

// Adds to the column (both layers filled, frame order) every subchunk a part
// reaches inside the structure's `size`, air filled, and marks each cell of
// those subchunks that no part names kKeptCellId in layer 0 (air in layer 1);
// a column a part reaches is marked as holding kept cells. Parts that miss
// the column are passed over, so callers may hand more than the column's own.
void mark_cells_of_no_part(ChunkData& chunk, ChunkPos pos, std::span<const PartBox> parts, Size size,
                           std::uint32_t air);

}  // namespace korvel
