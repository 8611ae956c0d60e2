/*
 * Combines the blocks of a placed structure with what the world already stores, one 16x16x16
 * subchunk at a time, and works out which block entities survive the write. The block merges load
 * a stored subchunk and overwrite its cells inside the box in both layers, reading the placed
 * cells in library or frame order and producing library order. Cells marked as kept travel as
 * library-order indexes in the payloads. After encoding, the payloads are folded into sorted
 * columns holding a subchunk mask and the kept world positions, and the entity filter reads both.
 * Position lists share one ordering, because the binary searches depend on it.
 */
#include "world/subchunk_merge.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

namespace korvel {
namespace {

// Saturates instead of wrapping: a chunk x of 134217728 has its corner at 2147483648, which
// becomes 2147483647.
std::int32_t clamp_int32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// The part of the box inside one subchunk, as local 0..15 ranges (inclusive); empty when lo > hi.
struct LocalRange {
    std::int64_t lo = 0;
    // The bounds are inclusive, so the default 0..-1 is empty and a loop over it runs zero times.
    std::int64_t hi = -1;
};

// The int64 corner widens the subtraction, so it cannot overflow int32. For a box spanning 5..40,
// corner 16 gives 0..15, corner 32 gives 0..8, and corner 48 gives 0..-8, which is empty.
LocalRange local_range(std::int32_t box_min, std::int32_t box_max, std::int64_t corner) {
    return LocalRange{std::max<std::int64_t>(box_min - corner, 0), std::min<std::int64_t>(box_max - corner, 15)};
}

// The bit of a world subchunk Y in WrittenColumn::subchunks; none outside the world's range.
std::uint32_t subchunk_bit(std::int64_t y) {
    // This check also keeps the shift count below from going negative. A mask of 0 makes the
    // entity filter treat such a subchunk as not written.
    if (y < kLowestSubChunkY || y > kHighestSubChunkY) return 0;
    return std::uint32_t{1} << (y - kLowestSubChunkY);
}

// Orders by x, then y, then z. A list searched with this must have been sorted with it too.
bool position_before(const BlockPos& a, const BlockPos& b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); }

// Calls visit(library index, frame index) for every cell of subchunk (chunk, y) inside the box.
template <typename Visit>
void for_each_box_cell(const BlockBox& box, ChunkPos chunk, std::int32_t y, Visit&& visit) {
    // A box that misses the subchunk on one axis leaves that range empty, so visit is never
    // called.
    const LocalRange xs = local_range(box.min_x, box.max_x, 16 * std::int64_t{chunk.x});
    const LocalRange ys = local_range(box.min_y, box.max_y, 16 * std::int64_t{y});
    const LocalRange zs = local_range(box.min_z, box.max_z, 16 * std::int64_t{chunk.z});
    for (std::int64_t lx = xs.lo; lx <= xs.hi; ++lx) {
        for (std::int64_t ly = ys.lo; ly <= ys.hi; ++ly) {
            for (std::int64_t lz = zs.lo; lz <= zs.hi; ++lz) {
                const auto ux = static_cast<std::uint32_t>(lx);
                const auto uy = static_cast<std::uint32_t>(ly);
                const auto uz = static_cast<std::uint32_t>(lz);
                visit(native_layer_index(ux, uy, uz), frame_layer_index(ux, uy, uz));
            }
        }
    }
}

// The placed subchunk in library order with its kept cells air (nothing is
// stored to keep there); absent when that leaves it all air.
std::optional<KeptCellsMerge> placed_without_kept_cells(const SubChunkBlocks& placed, bool placed_native,
                                                        std::uint32_t air) {
    // Both layers start as air, so a kept cell only has to be skipped below. The list of kept
    // cells stays empty, as there was no stored block to keep.
    KeptCellsMerge merged{SubChunkBlocks(LayerFills{air, air}), {}};
    std::uint32_t differs = 0;
    for (std::uint32_t x = 0; x < 16; ++x) {
        for (std::uint32_t y = 0; y < 16; ++y) {
            for (std::uint32_t z = 0; z < 16; ++z) {
                const std::uint32_t to = native_layer_index(x, y, z);
                const std::uint32_t from = placed_native ? to : frame_layer_index(x, y, z);
                if (placed.layers[0][from] == kKeptCellId) continue;
                merged.blocks.layers[0][to] = placed.layers[0][from];
                merged.blocks.layers[1][to] = placed.layers[1][from];
                // Collects the differing bits of both layers; the total is 0 only when every
                // copied id equals air. A block in layer 1 alone is enough to have the subchunk
                // written.
                differs |= (placed.layers[0][from] ^ air) | (placed.layers[1][from] ^ air);
            }
        }
    }
    if (differs == 0) return std::nullopt;
    return merged;
}

// The world positions of the cells a payload kept; they lie in the box, so inside the int32 field.
std::vector<BlockPos> kept_positions(const EncodedSubChunkData& payload) {
    std::vector<BlockPos> kept;
    kept.reserve(payload.kept_cells.size());
    for (const std::uint16_t cell : payload.kept_cells) {
        // Undoes x*256 + y*16 + z: cell 291 is x 1, y 2, z 3, so in a payload with x -1 its world
        // x is -16 + 1 = -15.
        kept.push_back(BlockPos{clamp_int32(16 * std::int64_t{payload.x} + cell / 256),
                                clamp_int32(16 * std::int64_t{payload.y} + (cell / 16) % 16),
                                clamp_int32(16 * std::int64_t{payload.z} + cell % 16)});
    }
    return kept;
}

}  // namespace

BlockBox placement_box(SubChunkPos origin, Size size) {
    const std::int64_t x = 16 * std::int64_t{origin.x};
    const std::int64_t y = 16 * std::int64_t{origin.y};
    const std::int64_t z = 16 * std::int64_t{origin.z};
    // The maximum is inclusive, hence the - 1: origin x -2 with size 20 covers -32..-13.
    return BlockBox{clamp_int32(x), clamp_int32(y), clamp_int32(z), clamp_int32(x + size.x - 1),
                    clamp_int32(y + size.y - 1), clamp_int32(z + size.z - 1)};
}

bool box_contains(const BlockBox& box, const BlockPos& pos) {
    return pos.x >= box.min_x && pos.x <= box.max_x && pos.y >= box.min_y && pos.y <= box.max_y &&
           pos.z >= box.min_z && pos.z <= box.max_z;
}

bool box_covers_subchunk(const BlockBox& box, ChunkPos chunk, std::int32_t y) {
    const std::int64_t corner[3] = {16 * std::int64_t{chunk.x}, 16 * std::int64_t{y}, 16 * std::int64_t{chunk.z}};
    return box.min_x <= corner[0] && box.max_x >= corner[0] + 15 && box.min_y <= corner[1] &&
           box.max_y >= corner[1] + 15 && box.min_z <= corner[2] && box.max_z >= corner[2] + 15;
}

Result<std::optional<SubChunkBlocks>> merge_with_stored(const SubChunkMerge& merge, ChunkPos chunk, std::int32_t y,
                                                        const SubChunkBlocks& placed, bool placed_native) {
    using Merged = std::optional<SubChunkBlocks>;
    // With full coverage no stored block could survive, so the load is skipped and the caller
    // writes the placed subchunk as it is.
    if (box_covers_subchunk(merge.box, chunk, y)) return make_value(Merged{});
    Result<Merged> stored = merge.load_stored(SubChunkPos{chunk.x, y, chunk.z});
    // A failed load and a subchunk that is not stored both go back unchanged; the caller tells
    // them apart by ok.
    if (!stored.ok || !stored.value) return stored;
    SubChunkBlocks& blocks = *stored.value;
    // Placed air overwrites stored blocks as well. The result is in library order whichever order
    // the placed layers use.
    for_each_box_cell(merge.box, chunk, y, [&](std::uint32_t to, std::uint32_t frame) {
        const std::uint32_t from = placed_native ? to : frame;
        blocks.layers[0][to] = placed.layers[0][from];
        blocks.layers[1][to] = placed.layers[1][from];
    });
    return stored;
}

Result<std::optional<SubChunkBlocks>> cleared_in_stored(const SubChunkMerge& merge, ChunkPos chunk, std::int32_t y,
                                                        std::uint32_t air) {
    // Loads even when the box covers the whole subchunk; the result is then a subchunk of air, not
    // an absent one.
    Result<std::optional<SubChunkBlocks>> stored = merge.load_stored(SubChunkPos{chunk.x, y, chunk.z});
    if (!stored.ok || !stored.value) return stored;
    SubChunkBlocks& blocks = *stored.value;
    for_each_box_cell(merge.box, chunk, y, [&](std::uint32_t to, std::uint32_t) {
        blocks.layers[0][to] = air;
        blocks.layers[1][to] = air;
    });
    return stored;
}

Result<std::optional<KeptCellsMerge>> merge_keeping_cells(const SubChunkMerge* merge, ChunkPos chunk, std::int32_t y,
                                                          const SubChunkBlocks& placed, bool placed_native,
                                                          std::uint32_t air) {
    using Merged = std::optional<KeptCellsMerge>;
    std::optional<SubChunkBlocks> stored;
    // There is no shortcut for a fully covered subchunk here, because kept cells need their stored
    // blocks even then.
    if (merge != nullptr) {
        Result<std::optional<SubChunkBlocks>> loaded = merge->load_stored(SubChunkPos{chunk.x, y, chunk.z});
        if (!loaded.ok) return forward_error<Merged>(loaded);
        stored = std::move(loaded.value);
    }
    // Past this line a stored subchunk exists, which requires a non-null merge, so reading
    // merge->box below is valid.
    if (!stored) return make_value(placed_without_kept_cells(placed, placed_native, air));
    KeptCellsMerge merged{std::move(*stored), {}};
    bool replaced = false;
    for_each_box_cell(merge->box, chunk, y, [&](std::uint32_t to, std::uint32_t frame) {
        const std::uint32_t from = placed_native ? to : frame;
        // Layer 0 alone carries the marker; the stored blocks of both layers then stay at that
        // cell.
        if (placed.layers[0][from] == kKeptCellId) {
            merged.kept_cells.push_back(static_cast<std::uint16_t>(to));
            return;
        }
        merged.blocks.layers[0][to] = placed.layers[0][from];
        merged.blocks.layers[1][to] = placed.layers[1][from];
        replaced = true;
    });
    // Also reached when the box has no cell in this subchunk. Returning absent leaves the stored
    // subchunk unwritten.
    if (!replaced) return make_value(Merged{});
    std::sort(merged.kept_cells.begin(), merged.kept_cells.end());
    return make_value(Merged(std::move(merged)));
}

std::vector<WrittenColumn> written_columns(std::span<const EncodedSubChunkData> payloads) {
    std::vector<WrittenColumn> columns;
    columns.reserve(payloads.size());
    for (const EncodedSubChunkData& payload : payloads) {
        // Starts with one column per payload; those sharing a position are joined after the sort.
        // An out-of-range y still yields a column, with no bit set.
        columns.push_back(WrittenColumn{ChunkPos{payload.x, payload.z}, subchunk_bit(payload.y),
                                        kept_positions(payload)});
    }
    const auto by_position = [](const WrittenColumn& a, const WrittenColumn& b) {
        return std::tie(a.pos.x, a.pos.z) < std::tie(b.pos.x, b.pos.z);
    };
    std::sort(columns.begin(), columns.end(), by_position);
    std::vector<WrittenColumn> merged;
    for (WrittenColumn& column : columns) {
        if (!merged.empty() && merged.back().pos == column.pos) {
            // Payloads at the lowest subchunk and two above it give the mask 0b101. Their order
            // within a column does not matter, since OR ignores it and the kept positions are
            // sorted afterwards.
            merged.back().subchunks |= column.subchunks;
            merged.back().kept.insert(merged.back().kept.end(), column.kept.begin(), column.kept.end());
        } else {
            merged.push_back(std::move(column));
        }
    }
    // Must follow the joining: x is compared before y, so positions from stacked subchunks
    // interleave and appended lists are not in order.
    for (WrittenColumn& column : merged) std::sort(column.kept.begin(), column.kept.end(), position_before);
    return merged;
}

std::vector<BlockEntity> entities_not_replaced(const BlockBox& box, const WrittenColumn& column,
                                               std::vector<BlockEntity> entities) {
    // An entity is dropped only if its subchunk was written, it lies in the box and its cell was
    // not kept. Its x and z are not compared with the column, so the caller must pass the entities
    // of that same column.
    std::erase_if(entities, [&](const BlockEntity& entity) {
        const bool written = (column.subchunks & subchunk_bit(floor_div16(entity.position.y))) != 0;
        return written && box_contains(box, entity.position) &&
               !std::binary_search(column.kept.begin(), column.kept.end(), entity.position, position_before);
    });
    return entities;
}

std::vector<bool> superseded_at_their_cells(std::span<const BlockEntity> entities) {
    std::vector<std::size_t> order;
    order.reserve(entities.size());
    for (std::size_t i = 0; i < entities.size(); ++i) {
        // Entities without bytes are left out, so they neither supersede another nor get marked
        // themselves.
        if (!entities[i].nbt.empty()) order.push_back(i);
    }
    // Equal positions stay in their order, so the last of each run is the latest.
    std::stable_sort(order.begin(), order.end(), [&entities](std::size_t a, std::size_t b) {
        return position_before(entities[a].position, entities[b].position);
    });
    std::vector<bool> superseded(entities.size(), false);
    // Marks all but the last of each run of equal positions: if entities 0, 1 and 3 have bytes and
    // 0 and 3 share a cell, only 0 is marked. Writing i + 1 < size avoids the unsigned wrap of
    // size - 1 when the list is empty.
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        if (entities[order[i]].position == entities[order[i + 1]].position) superseded[order[i]] = true;
    }
    return superseded;
}

std::vector<BlockEntity> entities_beside(std::span<const BlockEntity> placed, std::vector<BlockEntity> stored) {
    std::vector<BlockPos> taken;
    taken.reserve(placed.size());
    // Placed entities without bytes take their position too, so a stored entity there is removed.
    for (const BlockEntity& entity : placed) taken.push_back(entity.position);
    std::sort(taken.begin(), taken.end(), position_before);
    std::erase_if(stored, [&taken](const BlockEntity& entity) {
        return std::binary_search(taken.begin(), taken.end(), entity.position, position_before);
    });
    return stored;
}

}  // namespace korvel
