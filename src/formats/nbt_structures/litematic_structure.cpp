/*
 * Turns a compressed Litematic stream into placed regions and unpacks chunk columns or block
 * entities from them on request. A read fills the region list, an index of each region's reach in
 * x and z, and the non-air count; the const queries then share these. A chunk query asks the index
 * which regions reach the column and applies them in ascending order, so that later regions win.
 * The regions and the index stay in coordinates without the offset, which is added or subtracted
 * per query, so moving the structure rebuilds neither.
 */
#include "formats/nbt_structures/litematic_structure.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/chunk_placer.hpp"
#include "core/bounds_growth.hpp"
#include "core/int32_range.hpp"
#include "formats/common/occupied_box_columns.hpp"
#include "formats/nbt_structures/litematic_chunk_entities.hpp"
#include "formats/nbt_structures/litematic_document.hpp"
#include "formats/nbt_structures/litematic_non_air.hpp"
#include "nbt/io/izlibstream.hpp"
#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {
namespace {

// The region's tile entities, which its box need not hold, widen its reach
// to the chunk columns they stand in.
IndexedRect reach_of(const PlacedLitematicRegion& region) {
    // Bounds are inclusive and 64-bit: an origin near the int32 limit plus a size would overflow
    // in 32 bits.
    IndexedRect reach{region.origin.x, std::int64_t{region.origin.x} + region.size.x - 1, region.origin.z,
                      std::int64_t{region.origin.z} + region.size.z - 1};
    // The lowest column an int32 position can fall in, so the walk starts before the first tile
    // entity, negative positions included.
    const std::int64_t lowest = floor_div16(kInt32Min);
    // Asking again from z + 1 steps past the column just seen; the walk ends when no column is
    // left.
    for (auto column = region.tile_entities.column_from(lowest, lowest); column;
         column = region.tile_entities.column_from((*column)[0], (*column)[1] + 1)) {
        // The reach grows by the whole 16-cell column, not by the entity's own cell. With origin x
        // 5 and size 10 the cells span 5 to 14; a tile entity in column 1 adds 21 to 36, so the
        // reach becomes 5 to 36.
        reach.x0 = std::min(reach.x0, region.origin.x + 16 * (*column)[0]);
        reach.x1 = std::max(reach.x1, region.origin.x + 16 * (*column)[0] + 15);
        reach.z0 = std::min(reach.z0, region.origin.z + 16 * (*column)[1]);
        reach.z1 = std::max(reach.z1, region.origin.z + 16 * (*column)[1] + 15);
    }
    return reach;
}

// Entry i belongs to region i, since the numbers the index finds are used directly as positions in
// the region list.
std::vector<IndexedRect> reach_of(const std::vector<PlacedLitematicRegion>& regions) {
    std::vector<IndexedRect> reach;
    reach.reserve(regions.size());
    for (const PlacedLitematicRegion& region : regions) reach.push_back(reach_of(region));
    return reach;
}

}  // namespace

LitematicStructure::LitematicStructure(RuntimeRegistry& registry_ref) : registry(registry_ref) {}

Result<void> LitematicStructure::read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return make_error("无法打开 Litematic 文件: " + platform::narrow_path_text(path));
    return read_stream(file);
}

Result<void> LitematicStructure::read_stream(std::istream& in) {
    // The old regions are dropped before the bytes kept for them. The budget is taken here, so
    // changing it affects the next read and not the data already held.
    Result<void> read = result_of_throwing("解析 Litematic 失败: ", [&] {
        zlib::izlibstream inflated(in, 32768);
        regions.clear();
        kept.clear();
        kept.set_limit(soft_memory_budget);
        Result<PlacedLitematicRegions> placed = place_litematic_regions(scan_litematic_document(inflated, kept), registry);
        if (!placed.ok) return forward_error<void>(placed);
        regions = std::move(placed.value.regions);
        water_runtime_id = placed.value.water_runtime_id;
        extent.base_size = placed.value.size;
        // A new read starts at offset zero, whatever offset was set for the structure read before.
        extent.set_offset(BlockPos{});
        region_reach = RectIndex(reach_of(regions));
        non_air_count = count_litematic_non_air(regions, registry.air_runtime_id);
        return make_ok();
    });
    // A failure can come after some members were already assigned, for instance while counting
    // blocks. Resetting them all leaves an empty structure instead of a mix of two reads.
    if (!read.ok) {
        regions.clear();
        region_reach = RectIndex();
        kept.clear();
        water_runtime_id.reset();
        extent = OffsetExtent{};
        non_air_count = 0;
    }
    return read;
}

// The optional is dereferenced unchecked because occupied_column_boxes always returns a list,
// empty when there are no regions.
std::optional<std::vector<ChunkPos>> LitematicStructure::occupied_columns(std::uint64_t limit) const {
    return occupied_box_columns(*occupied_column_boxes(), chunk_count_x(extent.size), chunk_count_z(extent.size),
                                limit);
}

// One range per region, in region order, so overlapping regions give overlapping ranges. The
// ranges follow the cells alone; a tile entity outside its region's box does not widen them,
// unlike the index.
std::optional<std::vector<ColumnRange>> LitematicStructure::occupied_column_boxes() const {
    std::vector<ColumnRange> ranges;
    ranges.reserve(regions.size());
    for (const PlacedLitematicRegion& region : regions) {
        const PartBox box = region_box(region);
        ranges.push_back(ColumnRange{floor_div16(box.min_x), floor_div16(box.max_x), floor_div16(box.min_z),
                                     floor_div16(box.max_z)});
    }
    return ranges;
}

// The chunk is moved into the index's frame by subtracting the offset: chunk x 1 with offset 5
// asks for 11 to 26. This is a coarse test, so a region found may still have no cell or entity in
// the chunk.
void LitematicStructure::regions_reaching(ChunkPos pos, std::vector<std::uint32_t>& found) const {
    const std::int64_t x = 16 * std::int64_t{pos.x} - extent.offset.x;
    const std::int64_t z = 16 * std::int64_t{pos.z} - extent.offset.z;
    region_reach.meeting(IndexedRect{x, x + 15, z, z + 15}, found);
}

// Relies on ascending numbers, so that front and back bound the range. Reaching {1, 4} gives four
// regions, 1 to 4, including 2 and 3, which do not reach the chunk. The empty case returns first
// because front and back need an element.
std::span<const PlacedLitematicRegion> LitematicStructure::regions_spanning(
    std::span<const std::uint32_t> reaching) const {
    if (reaching.empty()) return {};
    return std::span<const PlacedLitematicRegion>(regions).subspan(reaching.front(),
                                                                   reaching.back() - reaching.front() + 1);
}

Result<ChunkDataMap> LitematicStructure::get_chunks(std::span<const ChunkPos> positions) const {
    return materialize_chunks(positions, true);
}

Result<ChunkDataMap> LitematicStructure::get_chunks_primary_layer(std::span<const ChunkPos> positions) const {
    return materialize_chunks(positions, false);
}

// A visit materialises the batch at once; the subchunks it frees are recycled
// for the next batch by the subchunk maps' allocator.
Result<void> LitematicStructure::visit_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const {
    return visit_batch(positions, visitor, false);
}

Result<void> LitematicStructure::visit_placed_chunks(std::span<const ChunkPos> positions,
                                                     const ChunkVisitor& visitor) const {
    return visit_batch(positions, visitor, true);
}

// Visits follow the order of positions and stop at the first failure, whose result is returned.
// The lookup cannot miss, since materialize_chunks makes an entry for each position. A position
// listed twice is visited twice with the same chunk object, including whatever the first visit
// changed in it.
Result<void> LitematicStructure::visit_batch(std::span<const ChunkPos> positions, const ChunkVisitor& visitor,
                                             bool placed) const {
    if (!visitor) return make_error("Litematic chunk visitor is empty");
    Result<ChunkDataMap> chunks = materialize_chunks(positions, true);
    if (!chunks.ok) return forward_error<void>(chunks);
    std::vector<PartBox> parts;
    std::vector<std::uint32_t> reaching;
    Result<void> visited = make_ok();
    for (auto at = positions.begin(); visited.ok && at != positions.end(); ++at) {
        ChunkData& chunk = chunks.value.at(*at);
        if (placed) {
            // Both vectors are reused from chunk to chunk to avoid new allocations, so parts has
            // to be cleared before it is refilled.
            regions_reaching(*at, reaching);
            parts.clear();
            for (const std::uint32_t r : reaching) parts.push_back(region_box(regions[r]));
            mark_cells_of_no_part(chunk, *at, parts, extent.size, registry.air_runtime_id);
        }
        visited = visitor(*at, chunk);
    }
    return visited;
}

// The box is inclusive at both ends: origin 3, offset 10 and size 4 give 13 to 16. The sums are
// made in 64 bits so that a large offset cannot overflow them.
PartBox LitematicStructure::region_box(const PlacedLitematicRegion& region) const {
    const BlockPos& offset = extent.offset;
    const std::int64_t x = std::int64_t{offset.x} + region.origin.x;
    const std::int64_t y = std::int64_t{offset.y} + region.origin.y;
    const std::int64_t z = std::int64_t{offset.z} + region.origin.z;
    return PartBox{x, y, z, x + region.size.x - 1, y + region.size.y - 1, z + region.size.z - 1};
}

// Entries are made first, so a repeated position is filled once and a chunk that no region reaches
// is still returned, without subchunks.
Result<ChunkDataMap> LitematicStructure::materialize_chunks(std::span<const ChunkPos> positions,
                                                            bool with_secondary) const {
    ChunkDataMap chunks;
    for (const ChunkPos& pos : positions) chunks.try_emplace(pos);
    std::vector<std::uint32_t> reaching;
    for (auto& [pos, chunk] : chunks) {
        regions_reaching(pos, reaching);
        for (const std::uint32_t r : reaching) place_region(regions[r], pos, chunk, with_secondary);
    }
    return make_value(std::move(chunks));
}

// Visits only the cells of the region inside the chunk, a row of up to 16
// at a time; a subchunk appears with its first non-air block. Rows go into a
// subchunk this call created whole, air included, without a branch per block;
// into one an earlier region filled only their non-air blocks.
void LitematicStructure::place_region(const PlacedLitematicRegion& region, ChunkPos pos, ChunkData& chunk,
                                      bool with_secondary) const {
    const BlockPos& offset = extent.offset;
    const RegionCellsInChunk cells = region_cells_in_chunk(region, pos, offset);
    if (cells.empty()) return;
    // These bounds are in region cells, while start_x and start_z are the chunk's own corner in
    // that same frame. A region beginning five cells into the chunk has x0 = 0 and start_x = -5,
    // so its first local x is 5.
    const auto [start_x, start_z, x0, x1, z0, z1] = cells;
    const std::uint32_t air = registry.air_runtime_id;
    // Once any region holds water, every region's blocks set the second
    // layer too, so a later region's dry block clears an earlier one's water.
    const bool with_water = with_secondary && water_runtime_id.has_value();
    // Indices past the palette read as air: they leave the block as it is.
    std::vector<std::uint32_t> ids(region.palette_runtime_ids);
    // The extra last entry lets a clamp replace a branch: with three palette entries past_palette
    // is 3, and an index of 3 or more reads ids[3], which is air.
    ids.push_back(air);
    const auto past_palette = static_cast<std::uint32_t>(ids.size() - 1);
    const auto width = static_cast<std::size_t>(x1 - x0 + 1);
    const auto first_lx = static_cast<std::uint32_t>(x0 - start_x);
    // A value no real key takes, so the first layer always sets the key.
    std::int64_t current_key = std::numeric_limits<std::int64_t>::min();
    SubChunkBlocks* subchunk = nullptr;
    bool created_here = false;
    std::array<std::uint32_t, 16> row{};
    for (std::int64_t j = 0; j < region.size.y; ++j) {
        // Height counts from the world floor, and flooring keeps local_y within 0 to 15: height 37
        // gives key 2 and local_y 5, height -1 gives key -1 and local_y 15.
        const std::int64_t height = j + region.origin.y + offset.y - kWorldFloorOffset;
        const std::int64_t key = floor_div16(height);
        const auto local_y = static_cast<std::uint32_t>(height - 16 * key);
        if (key != current_key) {
            current_key = key;
            subchunk = nullptr;
        }
        for (std::int64_t k = z0; k <= z1; ++k) {
            LitematicEntryCursor cursor(region.words, region.bits_per_entry, region.entry_of(x0, j, k));
            std::uint32_t solid = 0;
            for (std::size_t i = 0; i < width; ++i) {
                row[i] = ids[std::min(cursor.next(), past_palette)];
                solid |= static_cast<std::uint32_t>(row[i] != air);
            }
            // A row of air changes nothing: it neither creates a subchunk nor touches one that an
            // earlier region filled.
            if (solid == 0) continue;
            if (subchunk == nullptr) {
                // This has to be asked before the next call, which adds the subchunk when it is
                // absent.
                created_here = !chunk.subchunks.contains(static_cast<std::int32_t>(key));
                subchunk = &air_filled_subchunk(chunk, static_cast<std::int32_t>(key), air, with_secondary);
            }
            const std::uint32_t index = frame_layer_index(first_lx, local_y, static_cast<std::uint32_t>(k - start_z));
            std::uint32_t* out = &subchunk->layers[0][index];
            // Runs for both ways of writing the first layer, so it stands before the branch. It
            // reads the row again with its own cursor because row holds runtime ids, which no
            // longer tell whether the palette entry was waterlogged.
            if (with_water) place_row_water(region, region.entry_of(x0, j, k), width, &subchunk->layers[1][index]);
            if (created_here) {
                std::copy_n(row.begin(), width, out);
                continue;
            }
            for (std::size_t i = 0; i < width; ++i)
                if (row[i] != air) out[i] = row[i];
        }
    }
}

// The second layer of one row: still water under waterlogged blocks, air
// under the row's other non-air blocks; cells of air keep what they hold.
void LitematicStructure::place_row_water(const PlacedLitematicRegion& region, std::uint64_t first_entry,
                                         std::size_t width, std::uint32_t* second_layer) const {
    // To be called only when water_runtime_id is set, as it is dereferenced unchecked. The index
    // test comes first in the condition below because it guards the palette lookup after it.
    const std::uint32_t air = registry.air_runtime_id;
    LitematicEntryCursor cursor(region.words, region.bits_per_entry, first_entry);
    for (std::size_t i = 0; i < width; ++i) {
        const std::uint32_t index = cursor.next();
        if (index >= region.palette_runtime_ids.size() || region.palette_runtime_ids[index] == air) continue;
        second_layer[i] = region.palette_waterlogged[index] != 0 ? *water_runtime_id : air;
    }
}

// An empty test accepts each cell, and the largest possible account stands in for no limit.
Result<BlockEntityMap> LitematicStructure::get_block_entities(std::span<const ChunkPos> positions) const {
    BlockEntityAccount unlimited(std::numeric_limits<std::uint64_t>::max());
    return get_block_entities_charged(positions, nullptr, unlimited);
}

// Entities are charged after the copy is in the list, but going past the account fails the whole
// call, so no partial map is returned. An asked chunk without entities keeps an empty list.
Result<BlockEntityMap> LitematicStructure::get_block_entities_charged(std::span<const ChunkPos> positions,
                                                                      const EntityCellTest& wanted,
                                                                      BlockEntityAccount& account) const {
    BlockEntityMap chunks;
    for (const ChunkPos& pos : positions) chunks.try_emplace(pos);
    std::vector<std::uint32_t> reaching;
    for (auto& [pos, list] : chunks) {
        regions_reaching(pos, reaching);
        if (reaching.empty()) continue;
        const std::vector<ChunkEntityRef> cells =
            litematic_chunk_entities(regions_spanning(reaching), extent.offset, pos, registry.air_runtime_id);
        list.reserve(cells.size());
        for (const ChunkEntityRef& cell : cells) {
            if (wanted && !wanted(pos, cell.at)) continue;
            list.push_back(BlockEntity{cell.at, *cell.nbt});
            if (!account.charge(list.back())) return make_failure<BlockEntityMap>(kPastEntityAccount);
        }
    }
    return make_value(std::move(chunks));
}

// Empty bytes stand for no block-entity data; a chunk asked twice is looked at once.
Result<void> LitematicStructure::visit_block_entities(std::span<const ChunkPos> positions,
                                                      const HeldBlockEntityVisitor& visitor) const {
    // The set removes repeated positions but also their order, so visitors must not expect chunks
    // in the order asked.
    const std::unordered_set<ChunkPos, ChunkPosHash> asked(positions.begin(), positions.end());
    std::vector<std::uint32_t> reaching;
    for (const ChunkPos& pos : asked) {
        regions_reaching(pos, reaching);
        if (reaching.empty()) continue;
        const std::uint32_t air = registry.air_runtime_id;
        const std::span<const PlacedLitematicRegion> spanning = regions_spanning(reaching);
        for (const ChunkEntityRef& cell : litematic_chunk_entities(spanning, extent.offset, pos, air)) {
            if (!cell.nbt->empty()) visitor(BedrockBytesEntity(*cell.nbt));
        }
    }
    return make_ok();
}

// Counted once during the read, so this costs nothing per call; it is zero before a read and after
// a failed one.
Result<std::size_t> LitematicStructure::count_non_air_blocks() const {
    return make_value(static_cast<std::size_t>(non_air_count));
}

}  // namespace korvel
