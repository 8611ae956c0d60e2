/*
 * Stores blocks, second-layer blocks and block entities by the position the file gave them and
 * turns them into chunks on demand. Setters charge their growth to one byte account, kept_. The
 * offset is never added to stored positions; materialize, chunk_block_entities and
 * occupied_columns apply it while reading, so it can change without touching the blocks. Blocks
 * outside the base extent are kept a second time in a map of their own when asked for, and
 * materialize places them in a separate pass. The extent and the keep_out_of_range flag must be
 * set before blocks, since set_block sorts by them.
 */
#include "core/sparse_block_store.hpp"

#include "core/chunk_placer.hpp"
#include "core/int32_range.hpp"
#include "core/map_entry_bytes.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

namespace korvel {

namespace {

constexpr const char* kMaterializeOutOfBounds = "稀疏方块坐标 materialize 越界";

// Columns by z, then x: the order the chunk grid is walked in.
struct StoreColumnOrder {
    bool operator()(const ChunkPos& a, const ChunkPos& b) const noexcept {
        return std::tie(a.z, a.x) < std::tie(b.z, b.x);
    }
};

// Both ends are included, and the default of 0 to -1 is empty.
struct Interval {
    std::int64_t first = 0;
    std::int64_t last = -1;
    bool empty() const { return first > last; }
};

// Stored columns along one axis that a chunk covers, limited to the base extent.
Interval covered_columns(std::int64_t chunk, std::int32_t offset, std::int32_t base) {
    // Undoes the offset: with offset 5 and base 20, chunk 1 starts at stored column 11 and covers
    // 11 to 19. Chunk 2 starts at 27, past the last column 19, which makes the interval empty. The
    // sums are 64-bit, so extreme chunk positions do not overflow.
    const std::int64_t start = 16 * chunk - offset;
    return Interval{std::max<std::int64_t>(0, start), std::min<std::int64_t>(start + 15, std::int64_t{base} - 1)};
}

// An entity's node in the map and its bytes.
std::uint64_t block_entity_entry_bytes(const std::vector<std::uint8_t>& nbt) {
    return kTreeNodeBytes<BlockPos, std::vector<std::uint8_t>> + byte_storage_bytes(nbt);
}

}  // namespace

// Resets everything but cells_, so the air identifier given at construction stays valid for the
// next fill.
void SparseBlockStore::clear() {
    base_size = Size{};
    size = Size{};
    keep_out_of_range = false;
    offset_ = BlockPos{};
    blocks_.clear();
    out_of_range_blocks_.clear();
    second_layer_.clear();
    block_entities_.clear();
    non_air_count_ = 0;
    kept_.clear();
}

// Tests against base_size, not `size`, because stored positions do not include the offset.
bool SparseBlockStore::in_range(const BlockPos& pos) const {
    return pos.x >= 0 && pos.x < base_size.x && pos.y >= 0 && pos.y < base_size.y && pos.z >= 0 &&
           pos.z < base_size.z;
}

void SparseBlockStore::count_sections(std::uint64_t before) { kept_.change(before, section_bytes()); }

void SparseBlockStore::set_block(BlockPos pos, std::uint32_t runtime_id) {
    const std::uint32_t air = air_runtime_id();
    // Measured before any change, as count_sections charges the difference between this and the
    // size afterwards.
    const std::uint64_t before = section_bytes();
    const std::optional<std::uint32_t> held = blocks_.set(pos, runtime_id);
    // The old block leaves the count here and the new one enters it below, so replacing one solid
    // block with another leaves the count as it was, and writing air over it lowers it by one.
    if (held && *held != air) --non_air_count_;
    // An outside block is in blocks_ as well, but place_in_range limits itself to the base extent,
    // so this second map is what materialize finds it by. Only a new entry is charged; overwriting
    // one costs nothing more.
    if (keep_out_of_range && !in_range(pos)) {
        if (out_of_range_blocks_.insert_or_assign(pos, runtime_id).second) kept_.add(kKeptEntryBytes);
    } else {
        // Drops an entry made for this position while it still counted as outside, and gives its
        // bytes back.
        if (out_of_range_blocks_.erase(pos) != 0) kept_.release(kKeptEntryBytes);
    }
    if (runtime_id != air) ++non_air_count_;
    // The second layer belonged to the block just replaced. Readers must therefore set a cell's
    // block first and its second layer after.
    if (!second_layer_.empty()) second_layer_.erase(pos);
    count_sections(before);
}

void SparseBlockStore::set_second_layer_block(BlockPos pos, std::uint32_t runtime_id) {
    const std::uint64_t before = section_bytes();
    // Air is never stored in this layer, so its size is the number of cells that really have a
    // second block. Erasing works at any position, while storing outside the base extent is
    // silently skipped.
    if (runtime_id == air_runtime_id()) {
        second_layer_.erase(pos);
    } else if (in_range(pos)) {
        second_layer_.set(pos, runtime_id);
    }
    count_sections(before);
}

void SparseBlockStore::set_block_entity(BlockPos pos, std::vector<std::uint8_t> nbt) {
    const auto found = block_entities_.find(pos);
    // An absent entity counts as 0 bytes, so the release and the change below need no case of
    // their own for it.
    const std::uint64_t before = found == block_entities_.end() ? 0 : block_entity_entry_bytes(found->second);
    if (nbt.empty()) {
        kept_.release(before);
        if (found != block_entities_.end()) block_entities_.erase(found);
        return;
    }
    // Charged before the map is touched: if the budget throws, the old entity is still in place.
    // It also has to measure `nbt` before the vector is moved away.
    kept_.change(before, block_entity_entry_bytes(nbt));
    block_entities_.insert_or_assign(pos, std::move(nbt));
}

Result<void> SparseBlockStore::set_offset(BlockPos offset) {
    offset_ = offset;
    bool capped = false;
    // Computed from base_size each time, so repeated calls do not pile up. On failure the new
    // offset and the capped size are already stored.
    size = extent_with_offset(base_size, offset, &capped);
    if (capped) return make_error("稀疏方块 set_offset 尺寸超出 int32 范围");
    return make_ok();
}

std::optional<std::vector<ChunkPos>> SparseBlockStore::occupied_columns(std::uint64_t limit) const {
    std::set<ChunkPos, StoreColumnOrder> columns;
    // The grid comes from `size`, which includes the offset, to match the shifted positions
    // computed below.
    const std::int64_t grid_x = chunk_count_x(size), grid_z = chunk_count_z(size);
    // Neighbours in the sections' order mostly share a column: one lookup serves them.
    std::optional<ChunkPos> last;
    const auto add = [&](const BlockPos& pos) {
        const std::int64_t cx = floor_div16(std::int64_t{pos.x} + offset_.x);
        const std::int64_t cz = floor_div16(std::int64_t{pos.z} + offset_.z);
        // A position outside the grid is skipped, not a reason to stop, hence true.
        if (cx < 0 || cx >= grid_x || cz < 0 || cz >= grid_z) return true;
        const ChunkPos column{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz)};
        if (last == column) return true;
        last = column;
        columns.insert(column);
        // False ends the walk as soon as there is one column too many: with a limit of 2, the
        // third distinct column makes the whole result nullopt, not a cut list.
        return columns.size() <= limit;
    };
    if (!blocks_.for_each([&](const BlockPos& pos, std::uint32_t) { return add(pos); })) return std::nullopt;
    for (const auto& entry : block_entities_) {
        if (!add(entry.first)) return std::nullopt;
    }
    return std::vector<ChunkPos>(columns.begin(), columns.end());
}

bool SparseBlockStore::place_in_range(const BlockSections& blocks, ChunkPos pos, ChunkPlacer& placer,
                                      std::size_t layer) const {
    const Interval xs = covered_columns(pos.x, offset_.x, base_size.x);
    const Interval zs = covered_columns(pos.z, offset_.z, base_size.z);
    // Nothing to place is a success; false is kept for a block the placer rejects.
    if (xs.empty() || zs.empty()) return true;
    const CellBox box{xs.first, xs.last, 0, std::int64_t{base_size.y} - 1, zs.first, zs.last};
    return blocks.for_each_in(box, [&](const BlockPos& stored, std::uint32_t id) {
        return placer.place(stored, id, true, layer);
    });
}

Result<ChunkDataMap> SparseBlockStore::materialize(std::span<const ChunkPos> positions,
                                                   bool fill_second_layer) const {
    ChunkDataMap chunks;
    // Every requested chunk gets an entry, even if it stays without blocks, and repeated positions
    // share one.
    for (const ChunkPos& pos : positions) chunks.try_emplace(pos);
    for (auto& [pos, chunk] : chunks) {
        const bool covered = !covered_columns(pos.x, offset_.x, base_size.x).empty() &&
                             !covered_columns(pos.z, offset_.z, base_size.z).empty();
        // A chunk that covers no base column stays as created; the pass for outside blocks below
        // is skipped for it too.
        if (!covered) continue;
        ChunkPlacer placer(chunk, pos, offset_, cells_, fill_second_layer);
        if (!place_in_range(blocks_, pos, placer, 0)) return make_failure<ChunkDataMap>(kMaterializeOutOfBounds);
        if (fill_second_layer && !place_in_range(second_layer_, pos, placer, 1)) {
            return make_failure<ChunkDataMap>(kMaterializeOutOfBounds);
        }
        if (!keep_out_of_range || out_of_range_blocks_.empty()) continue;
        // Only stored x values that land in this chunk can belong to it.
        const std::int64_t x_first = 16 * std::int64_t{pos.x} - offset_.x;
        const std::int64_t x_last = x_first + 15;
        // Stored x values are int32, so a window wholly beyond that range matches nothing. The
        // check also makes the clamped cast below valid.
        if (x_last < kInt32Min || x_first > kInt32Max) continue;
        const auto scan_from = static_cast<std::int32_t>(std::max(x_first, kInt32Min));
        // The map is ordered by x first, so starting at the smallest y and z finds the first entry
        // of the window and the loop can stop at the first x past it.
        for (auto it = out_of_range_blocks_.lower_bound(BlockPos{scan_from, static_cast<std::int32_t>(kInt32Min),
                                                                 static_cast<std::int32_t>(kInt32Min)});
             it != out_of_range_blocks_.end() && it->first.x <= x_last; ++it) {
            const BlockPos& stored = it->first;
            // The key order does not narrow z within the x window, so each entry is tested for it.
            if (floor_div16(std::int64_t{stored.z} + offset_.z) != pos.z) continue;
            if (!placer.place(stored, it->second, false)) return make_failure<ChunkDataMap>(kMaterializeOutOfBounds);
        }
    }
    return make_value(std::move(chunks));
}

Result<BlockEntityMap> SparseBlockStore::chunk_block_entities(std::span<const ChunkPos> positions) const {
    BlockEntityMap entities;
    for (const ChunkPos& pos : positions) entities.try_emplace(pos);
    // One pass over all stored entities, however few chunks are asked for, so asking for many
    // chunks in one call is cheaper than one call each.
    for (const auto& [stored, nbt] : block_entities_) {
        const std::int64_t px = std::int64_t{stored.x} + offset_.x;
        const std::int64_t py = std::int64_t{stored.y} + offset_.y;
        const std::int64_t pz = std::int64_t{stored.z} + offset_.z;
        const ChunkPos chunk{static_cast<std::int32_t>(floor_div16(px)), static_cast<std::int32_t>(floor_div16(pz))};
        auto found = entities.find(chunk);
        if (found == entities.end()) continue;
        // Checked only for entities of requested chunks; one failure discards the whole result.
        if (!fits_int32(py - kWorldFloorOffset)) return make_failure<BlockEntityMap>("稀疏方块实体坐标超出 int32 范围");
        // x and z become relative to the chunk, y to the world floor: a shifted x of 35 lies in
        // chunk 2 and becomes 35 - 32 = 3.
        found->second.push_back(BlockEntity{BlockPos{static_cast<std::int32_t>(px - 16 * std::int64_t{chunk.x}),
                                                     static_cast<std::int32_t>(py - kWorldFloorOffset),
                                                     static_cast<std::int32_t>(pz - 16 * std::int64_t{chunk.z})},
                                            nbt});
    }
    return make_value(std::move(entities));
}

}  // namespace korvel
