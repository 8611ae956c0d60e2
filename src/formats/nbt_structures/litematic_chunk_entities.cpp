#include "formats/nbt_structures/litematic_chunk_entities.hpp"

#include <algorithm>
#include <utility>

#include "core/bounds_growth.hpp"
#include "core/int32_range.hpp"
#include "formats/nbt_structures/litematic_packing.hpp"

namespace korvel {
namespace {

// A chunk-local cell's place in y, z, x order, as one number.
std::int64_t cell_order(const BlockPos& at) { return std::int64_t{at.y} * 256 + at.z * 16 + at.x; }

// An object rather than a function, so that a sort inlines it.
constexpr auto before = [](const ChunkEntityRef& a, const ChunkEntityRef& b) {
    return cell_order(a.at) < cell_order(b.at);
};

// Both in cell order; a cell both hold takes the later's entity.
std::vector<ChunkEntityRef> merged(std::vector<ChunkEntityRef> earlier, std::vector<ChunkEntityRef> later) {
    if (earlier.empty()) return later;
    if (later.empty()) return earlier;
    std::vector<ChunkEntityRef> cells;
    cells.reserve(earlier.size() + later.size());
    auto a = earlier.begin();
    auto b = later.begin();
    while (a != earlier.end() && b != later.end()) {
        if (before(*a, *b)) {
            cells.push_back(*a++);
            continue;
        }
        if (!before(*b, *a)) ++a;
        cells.push_back(*b++);
    }
    cells.insert(cells.end(), a, earlier.end());
    cells.insert(cells.end(), b, later.end());
    return cells;
}

// The region's tile entities in the chunk, in cell order.
std::vector<ChunkEntityRef> tile_entities_in_chunk(const PlacedLitematicRegion& region, const BlockPos& offset,
                                                   ChunkPos pos) {
    const WideCorner moved{std::int64_t{offset.x} + region.origin.x, std::int64_t{offset.y} + region.origin.y,
                           std::int64_t{offset.z} + region.origin.z};
    std::vector<ChunkEntityRef> cells;
    region.tile_entities.for_each_in_chunk(moved, pos, [&](const BlockPos& at, const std::vector<std::uint8_t>& nbt) {
        cells.push_back(ChunkEntityRef{at, &nbt});
    });
    // A region placed on the chunk grid gives them in that order already.
    if (!std::is_sorted(cells.begin(), cells.end(), before)) std::sort(cells.begin(), cells.end(), before);
    return cells;
}

// The entities the region's blocks give in the chunk, in cell order, made
// from the region's palette as the chunk is asked for: a region of a million
// beds keeps none of them.
std::vector<ChunkEntityRef> state_entities_in_chunk(const PlacedLitematicRegion& region, const BlockPos& offset,
                                                    ChunkPos pos) {
    std::vector<ChunkEntityRef> cells;
    const RegionCellsInChunk in_chunk = region_cells_in_chunk(region, pos, offset);
    if (!region.has_state_entities || in_chunk.empty()) return cells;
    const auto [start_x, start_z, x0, x1, z0, z1] = in_chunk;
    const std::size_t palette = region.state_entities.size();
    for (std::int64_t j = 0; j < region.size.y; ++j) {
        const std::int64_t y = j + region.origin.y + offset.y - kWorldFloorOffset;
        if (!fits_int32(y)) continue;
        for (std::int64_t k = z0; k <= z1; ++k) {
            LitematicEntryCursor cursor(region.words, region.bits_per_entry, region.entry_of(x0, j, k));
            for (std::int64_t i = x0; i <= x1; ++i) {
                const std::uint32_t index = cursor.next();
                if (index >= palette || !region.state_entities[index]) continue;
                const BlockPos at{static_cast<std::int32_t>(i - start_x), static_cast<std::int32_t>(y),
                                  static_cast<std::int32_t>(k - start_z)};
                cells.push_back(ChunkEntityRef{at, &*region.state_entities[index]});
            }
        }
    }
    return cells;
}

}  // namespace

RegionCellsInChunk region_cells_in_chunk(const PlacedLitematicRegion& region, ChunkPos pos, const BlockPos& offset) {
    const std::int64_t start_x = std::int64_t{pos.x} * 16 - offset.x - region.origin.x;
    const std::int64_t start_z = std::int64_t{pos.z} * 16 - offset.z - region.origin.z;
    return {start_x,
            start_z,
            std::max<std::int64_t>(0, start_x),
            std::min<std::int64_t>(start_x + 15, region.size.x - 1),
            std::max<std::int64_t>(0, start_z),
            std::min<std::int64_t>(start_z + 15, region.size.z - 1)};
}

std::vector<ChunkEntityRef> litematic_chunk_entities(std::span<const PlacedLitematicRegion> regions,
                                                     const BlockPos& offset, ChunkPos pos) {
    std::vector<ChunkEntityRef> cells;
    for (const PlacedLitematicRegion& region : regions) {
        std::vector<ChunkEntityRef> own =
            merged(state_entities_in_chunk(region, offset, pos), tile_entities_in_chunk(region, offset, pos));
        cells = merged(std::move(cells), std::move(own));
    }
    return cells;
}

}  // namespace korvel
