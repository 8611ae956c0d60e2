/*
 * Clips boxes to a chunk column and writes them into its subchunks, creating absent ones filled
 * with air. A fill first charges the subchunks it lacks to the shared allowance, then writes runs
 * along x into layer 0 and adjusts the water in layer 1. A separate check, fed with fills from
 * last to first, tells which ones a later fill hides completely.
 */
#include "formats/common/column_box_fill.hpp"

#include <algorithm>

namespace korvel {
namespace {

// How many subchunks of keys first..last the column does not hold yet, in
// min(range, held) steps.
std::size_t missing_subchunks(const ChunkData& column, std::int64_t first, std::int64_t last) {
    const auto span = static_cast<std::uint64_t>(last - first + 1);
    std::uint64_t held = 0;
    // Walks whichever side is shorter: 3 wanted keys against 20 held subchunks cost 3 lookups,
    // while a huge key range costs one pass over the held ones.
    if (span <= column.subchunks.size()) {
        for (std::int64_t key = first; key <= last; ++key) held += column.subchunks.contains(static_cast<std::int32_t>(key));
    } else {
        for (const auto& entry : column.subchunks) held += entry.first >= first && entry.first <= last;
    }
    const std::uint64_t missing = span - held;
    // Clamped to one past the limit, so a huge 64-bit count cannot be cut short by the cast and
    // still reads as too many.
    return missing > kMaxSubchunksPerRequest ? kMaxSubchunksPerRequest + 1 : static_cast<std::size_t>(missing);
}

SubChunkBlocks air_subchunk(std::uint32_t air) {
    SubChunkBlocks blocks;
    blocks.layers[0].fill(air);
    blocks.layers[1].fill(air);
    return blocks;
}

// A marked block stands in still water; an unmarked one over it takes the water away.
void fill_second_row(BlockLayer::iterator row, std::size_t run, bool waterlogged, CellBlocks cells) {
    if (waterlogged) {
        std::fill_n(row, run, cells.water);
    } else {
        // Only cells equal to water are changed; other contents of the second layer stay.
        std::replace(row, row + static_cast<std::ptrdiff_t>(run), cells.water, cells.air);
    }
}

// The later fills a fill is compared with: the largest seen, as they hide the most.
constexpr std::size_t kCoveringCandidates = 8;

bool world_box_holds(const WorldBox& outer, const WorldBox& inner) {
    return outer.x0 <= inner.x0 && inner.x1 <= outer.x1 && outer.y0 <= inner.y0 && inner.y1 <= outer.y1 &&
           outer.z0 <= inner.z0 && inner.z1 <= outer.z1;
}

}  // namespace

std::optional<WorldBox> clip_box_to_column(const WorldBox& box, ChunkPos pos) {
    const std::int64_t chunk_x = std::int64_t{pos.x} * 16;
    const std::int64_t chunk_z = std::int64_t{pos.z} * 16;
    WorldBox clipped = box;
    clipped.x0 = std::max(box.x0, chunk_x);
    clipped.x1 = std::min(box.x1, chunk_x + 15);
    clipped.z0 = std::max(box.z0, chunk_z);
    clipped.z1 = std::min(box.z1, chunk_z + 15);
    // Also rejects a box whose height bounds are reversed, although height is never clipped here.
    if (clipped.x0 > clipped.x1 || clipped.z0 > clipped.z1 || clipped.y0 > clipped.y1) return std::nullopt;
    return clipped;
}

bool fill_clipped_box(ChunkPos pos, ChunkData& column, const WorldBox& box, std::uint32_t runtime_id,
                      CellBlocks cells, SubchunkAllowance& allowance) {
    const std::int64_t chunk_x = std::int64_t{pos.x} * 16;
    const std::int64_t chunk_z = std::int64_t{pos.z} * 16;
    const std::int64_t first_key = floor_div16(box.y0 - kWorldFloorOffset);
    const std::int64_t last_key = floor_div16(box.y1 - kWorldFloorOffset);
    // Charged before the first subchunk is created, so a refusal leaves the column untouched. The
    // box must already be clipped, since the row offsets below are not checked.
    if (!allowance.take(missing_subchunks(column, first_key, last_key))) return false;
    const auto lx0 = static_cast<std::size_t>(box.x0 - chunk_x);
    const auto run = static_cast<std::size_t>(box.x1 - box.x0 + 1);
    const std::uint32_t block = unmarked_block_id(runtime_id);
    const bool waterlogged = is_waterlogged_id(runtime_id);
    for (std::int64_t key = first_key; key <= last_key; ++key) {
        auto found = column.subchunks.find(static_cast<std::int32_t>(key));
        if (found == column.subchunks.end()) {
            found = column.subchunks.emplace(static_cast<std::int32_t>(key), air_subchunk(cells.air)).first;
            // The new subchunk already holds air throughout layer 0, but it must still exist in
            // the column afterwards.
            if (block == cells.air) continue;
        }
        BlockLayer& layer = found->second.layers[0];
        BlockLayer& second = found->second.layers[1];
        const std::int64_t base = key * 16 + kWorldFloorOffset;
        // Limits the height to the part of the box inside this subchunk, as a tall box may start
        // or end midway through one.
        for (std::int64_t y = std::max(box.y0, base); y <= std::min(base + 15, box.y1); ++y) {
            for (std::int64_t z = box.z0; z <= box.z1; ++z) {
                // Cells run along x, then z, then y, so one run is contiguous: local y 2, z 3 and
                // x 4 start at 512 + 48 + 4 = 564.
                const auto row = static_cast<std::ptrdiff_t>((y - base) * 256 + (z - chunk_z) * 16 + lx0);
                std::fill_n(layer.begin() + row, run, block);
                fill_second_row(second.begin() + row, run, waterlogged, cells);
            }
        }
    }
    return true;
}

// Expects the later fills to have been offered first, because a box is compared only with those
// seen before it. A false answer does not prove the box visible: forgetting a candidate costs a
// redundant write, never a wrong block.
bool CoveringFills::hides(const WorldBox& box) {
    if (std::any_of(candidates_.begin(), candidates_.end(), [&](const WorldBox& c) { return world_box_holds(c, box); })) {
        return true;
    }
    if (candidates_.size() < kCoveringCandidates) {
        candidates_.push_back(box);
        return false;
    }
    const auto smallest = std::min_element(candidates_.begin(), candidates_.end(),
                                           [](const WorldBox& a, const WorldBox& b) { return a.volume() < b.volume(); });
    // With the list full, a new box takes the place of the smallest candidate only if it is
    // larger, so the list stays bounded.
    if (smallest->volume() < box.volume()) *smallest = box;
    return false;
}

}  // namespace korvel
