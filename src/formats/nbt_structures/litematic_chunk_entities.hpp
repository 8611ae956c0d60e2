#pragma once
// The block entities the regions of a Litematic give one chunk, gathered as
// references to where the regions keep their bytes: a count looks at them in
// place and a caller that needs them copies each once.
#include <cstdint>
#include <span>
#include <vector>

#include "core/value_types.hpp"
#include "formats/nbt_structures/litematic_regions.hpp"

namespace korvel {

// The cells of a region that fall in a chunk column, in region cells: the
// chunk's first column (start) and the covered x and z, inclusive.
struct RegionCellsInChunk {
    std::int64_t start_x, start_z;
    std::int64_t x0, x1, z0, z1;
    bool empty() const { return x1 < x0 || z1 < z0; }
};

RegionCellsInChunk region_cells_in_chunk(const PlacedLitematicRegion& region, ChunkPos pos, const BlockPos& offset);

// A block entity of one chunk at its chunk-local cell.
struct ChunkEntityRef {
    BlockPos at;
    const std::vector<std::uint8_t>* nbt;
};

// One entity a cell, by y, then z, then x: a region's tile entity over the
// one its block gives; where regions overlap, the entity of the region whose
// block is kept (the last to place one that is not air), none when it has
// none there, and of cells where no region places a block, the later
// region's. The references hold while the regions do.
std::vector<ChunkEntityRef> litematic_chunk_entities(std::span<const PlacedLitematicRegion> regions,
                                                     const BlockPos& offset, ChunkPos pos, std::uint32_t air);

}  // namespace korvel
