#include "formats/nbt_structures/litematic_chunk_entities.hpp"

#include <algorithm>
#include <optional>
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

// The chunk asked for, in the frame the regions' cells are placed in.
struct ChunkFrame {
    BlockPos offset;
    ChunkPos pos;
    std::uint32_t air;

    // Whether the region places a block at the chunk-local cell: air and
    // indices past its palette leave an earlier region's block there.
    bool placed_by(const PlacedLitematicRegion& region, const BlockPos& at) const {
        const RegionCellsInChunk cells = region_cells_in_chunk(region, pos, offset);
        const std::int64_t i = cells.start_x + at.x;
        const std::int64_t k = cells.start_z + at.z;
        const std::int64_t j = std::int64_t{at.y} + kWorldFloorOffset - offset.y - region.origin.y;
        if (i < cells.x0 || i > cells.x1 || k < cells.z0 || k > cells.z1 || j < 0 || j >= region.size.y) return false;
        const std::optional<std::uint32_t> id = region.runtime_id_of(region.entry_of(i, j, k));
        return id.has_value() && *id != air;
    }

    bool placed_by_any(std::span<const PlacedLitematicRegion> regions, const BlockPos& at) const {
        return std::any_of(regions.begin(), regions.end(),
                           [&](const PlacedLitematicRegion& region) { return placed_by(region, at); });
    }
};

// Both in cell order: the entities once `region` applies over the `earlier`
// regions. The entity of a cell goes with the block kept there: the region's
// block takes the earlier entity away, and an entity of its own where it
// places no block stays only where no earlier region placed one.
std::vector<ChunkEntityRef> applied_over(std::vector<ChunkEntityRef> kept, std::vector<ChunkEntityRef> own,
                                         std::span<const PlacedLitematicRegion> earlier,
                                         const PlacedLitematicRegion& region, const ChunkFrame& chunk) {
    if (own.empty() && region_cells_in_chunk(region, chunk.pos, chunk.offset).empty()) return kept;
    const auto own_stays = [&](const ChunkEntityRef& cell) {
        return chunk.placed_by(region, cell.at) || !chunk.placed_by_any(earlier, cell.at);
    };
    std::vector<ChunkEntityRef> cells;
    cells.reserve(kept.size() + own.size());
    auto a = kept.begin();
    auto b = own.begin();
    while (a != kept.end() || b != own.end()) {
        if (b == own.end() || (a != kept.end() && before(*a, *b))) {
            if (!chunk.placed_by(region, a->at)) cells.push_back(*a);
            ++a;
        } else if (a == kept.end() || before(*b, *a)) {
            if (own_stays(*b)) cells.push_back(*b);
            ++b;
        } else {
            cells.push_back(own_stays(*b) ? *b : *a);
            ++a;
            ++b;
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
                                                     const BlockPos& offset, ChunkPos pos, std::uint32_t air) {
    const ChunkFrame chunk{offset, pos, air};
    std::vector<ChunkEntityRef> cells;
    for (std::size_t r = 0; r < regions.size(); ++r) {
        std::vector<ChunkEntityRef> own =
            merged(state_entities_in_chunk(regions[r], offset, pos), tile_entities_in_chunk(regions[r], offset, pos));
        cells = r == 0 ? std::move(own)
                       : applied_over(std::move(cells), std::move(own), regions.first(r), regions[r], chunk);
    }
    return cells;
}

}  // namespace korvel
