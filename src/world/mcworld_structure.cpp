/*
 * Presents a box of blocks in a stored Bedrock world as a structure with its own chunk grid. read
 * opens the world, settles the box and installs both; the loading methods fail until it has
 * succeeded. A structure coordinate is the world coordinate minus the selection's minimum plus the
 * offset, and the loaders apply that mapping in one direction or the other. Block loads go through
 * a cache keyed by world chunk, then either copy whole subchunks when the grids line up or move
 * blocks one by one. Block entities and palettes bypass that cache.
 */
#include "world/mcworld_structure.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/elapsed_time.hpp"
#include "core/format_ids.hpp"
#include "core/int32_range.hpp"
#include "platform/diagnostics.hpp"
#include "platform/paths.hpp"
#include "nbt/tree_footprint.hpp"
#include "world/block_entity_record.hpp"
#include "world/mcworld_selection.hpp"
#include "world/subchunk_merge.hpp"
#include "world/world_old_skulls.hpp"
#include "world_storage/block_entity_nbt.hpp"
#include "world/world_pipeline.hpp"

namespace korvel {

namespace {

constexpr std::string_view kMcWorldName = "MCWorld";
// Returned by the loaders while adapter_ is empty, that is, before a read has succeeded.
constexpr const char* kNotOpen = "MCWorld 尚未打开";

using Clock = std::chrono::steady_clock;

bool is_aligned(std::int32_t v) { return floor_mod16(v) == 0; }

bool has_non_air(const BlockLayer& layer, std::uint32_t air) {
    return std::any_of(layer.begin(), layer.end(), [air](std::uint32_t id) { return id != air; });
}

// Takes 64-bit coordinates because it reports chunks that do not fit 32 bits.
std::string chunk_text(std::int64_t x, std::int64_t z) {
    return "chunk=(" + std::to_string(x) + "," + std::to_string(z) + ")";
}

// The corners may be written in any order, and each axis is sorted on its own: @[5,0,9]~[1,3,2]
// becomes minimum (1,0,2) and maximum (5,3,9).
BlockBox ordered_box(const SelectionCorners& corners) {
    const auto& [a, b] = corners;
    return BlockBox{std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z),
                    std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}

// max - min + 1 per axis, which for the widest boxes does not fit 32 bits.
Result<Size> extent_of(const BlockBox& box) {
    // Widened before subtracting: from -2147483648 to 2147483647 the extent is 4294967296, which
    // 32-bit arithmetic could not hold.
    const std::int64_t x = std::int64_t{box.max_x} - box.min_x + 1;
    const std::int64_t y = std::int64_t{box.max_y} - box.min_y + 1;
    const std::int64_t z = std::int64_t{box.max_z} - box.min_z + 1;
    if (!fits_int32(x) || !fits_int32(y) || !fits_int32(z)) {
        return make_failure<Size>("MCWorld 选区尺寸超出 int32 范围: @[" + std::to_string(box.min_x) + "," +
                                  std::to_string(box.min_y) + "," + std::to_string(box.min_z) + "]~[" +
                                  std::to_string(box.max_x) + "," + std::to_string(box.max_y) + "," +
                                  std::to_string(box.max_z) + "]");
    }
    return make_value(Size{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)});
}

// The last component of the path; a trailing separator does not hide it.
std::string last_component_text(const std::filesystem::path& path) {
    std::filesystem::path name = path.filename();
    if (name.empty()) name = path.parent_path().filename();
    return platform::narrow_path_text(name);
}

// An inclusive range of structure coordinates along one axis.
struct AxisRange {
    // The default range is empty, and stays empty when intersected with another, since its high
    // end can only fall and its low end only rise.
    std::int64_t low = 0;
    std::int64_t high = -1;
    bool empty() const { return high < low; }
};

// Ranges that do not meet give a high end below the low end, which empty() reports: 0..15 with
// 20..30 gives 20..15.
AxisRange intersect(AxisRange a, AxisRange b) { return {std::max(a.low, b.low), std::min(a.high, b.high)}; }

// The structure chunks along one axis that world chunk `chunk` reaches, for a
// selection from sel_min to sel_max moved by `shift`; empty when the chunk
// lies outside the selection.
AxisRange structure_chunks_of(std::int64_t chunk, std::int32_t sel_min, std::int32_t sel_max, std::int32_t shift) {
    // Clips the chunk to the selection first, then shifts into structure coordinates. With a
    // selection of 20..40 and no shift, world chunk 2 keeps 32..40, which is 12..20 in the
    // structure, so it reaches structure chunks 0 and 1.
    const AxisRange world = intersect(AxisRange{16 * chunk, 16 * chunk + 15}, AxisRange{sel_min, sel_max});
    if (world.empty()) return AxisRange{};
    return AxisRange{floor_div16(world.low - sel_min + shift), floor_div16(world.high - sel_min + shift)};
}

}  // namespace

// Figures of one load_structure_chunks call, for the profile line. source_load_ms covers loads
// made for direct copies; the loads made while cropping are inside boundary_crop_ms.
struct McWorldStructure::LoadTimes {
    double source_load_ms = 0.0;
    double direct_copy_ms = 0.0;
    double boundary_crop_ms = 0.0;
    std::uint64_t direct_chunks = 0;
    std::uint64_t boundary_chunks = 0;
};

// Only stores the options: they reach the adapter at the next read, and a world already open keeps
// those it was opened with.
void McWorldStructure::set_spool_options(bool allow_temporary_spool, std::filesystem::path temporary_directory,
                                         std::uint64_t temporary_file_limit_bytes) {
    allow_temporary_spool_ = allow_temporary_spool;
    temporary_directory_ = std::move(temporary_directory);
    temporary_file_limit_bytes_ = temporary_file_limit_bytes;
}

StructureId McWorldStructure::id() const { return kMcWorldId; }

std::string_view McWorldStructure::name() const { return kMcWorldName; }

// The size is derived from the selection's size and not from the current size_, so repeated calls
// do not add up. Cached chunks remain usable, because they are keyed and loaded by world
// coordinates, which the offset does not touch.
void McWorldStructure::set_offset(BlockPos offset) {
    offset_ = offset;
    size_ = extent_with_offset(selection_size_, offset);
}

// Tries the corners in the path's last component, then those in LevelName, then the bounds of the
// stored subchunks. Works on the adapter passed in, since read has not installed it in adapter_
// yet.
Result<BlockBox> McWorldStructure::choose_selection(const std::filesystem::path& path,
                                                    BedrockWorldAdapter& opened) const {
    if (auto corners = parse_selection(last_component_text(path))) return make_value(ordered_box(*corners));
    if (auto corners = selection_from_level_dat(opened.world_path / "level.dat", soft_memory_budget_)) {
        return make_value(ordered_box(*corners));
    }
    auto bounds = opened.subchunk_bounds();
    if (!bounds.ok) {
        // The database's own text names the files of the copy it read, which
        // lies in a spool folder: the world the user gave is named first.
        return make_failure<BlockBox>("枚举 MCWorld subchunk 边界失败: " + platform::narrow_path_text(path) + ": " +
                                      bounds.error);
    }
    // The bounds were read without error but hold no box, so there is nothing left to choose from.
    if (!bounds.value) {
        return make_failure<BlockBox>("无法从 MCWorld 文件名或 LevelName 解析选区，且世界没有已存储的 subchunk");
    }
    return make_value(*bounds.value);
}

// Everything that can return a failure works on local values first. A failed read therefore leaves
// the previous world, selection and caches as they were.
Result<void> McWorldStructure::read(const std::filesystem::path& path) {
    WorldOpenOptions options;
    options.writable = false;
    options.allow_temporary_spool = allow_temporary_spool_;
    options.temporary_directory = temporary_directory_;
    options.temporary_file_limit_bytes = temporary_file_limit_bytes_;
    auto opened = BedrockWorldAdapter::open(path, options);
    if (!opened.ok) return make_error(opened.error);
    // Set before the first use of the adapter, so that it is in place when choose_selection asks
    // for the bounds.
    opened.value.soft_memory_budget = soft_memory_budget_;

    auto selection = choose_selection(path, opened.value);
    if (!selection.ok) return make_error(selection.error);
    auto extent = extent_of(selection.value);
    if (!extent.ok) return make_error(extent.error);

    // The old world ends before the new one moves in.
    adapter_.reset();
    adapter_.emplace(std::move(opened.value));
    // The caches are keyed by chunk position alone, so chunks of the previous world would
    // otherwise be served as chunks of this one.
    release_caches();
    selection_ = selection.value;
    selection_size_ = extent.value;
    // A new world starts without an offset: set_offset has to be called after read, as an earlier
    // setting is dropped here.
    offset_ = BlockPos{};
    size_ = selection_size_;
    return make_ok();
}

// Swapping with empty containers lets go of their storage too, which clear() need not do. Pointers
// handed out by load_source_chunk are dangling after this.
void McWorldStructure::release_caches() const {
    ChunkDataMap().swap(chunk_cache_);
    std::unordered_set<ChunkPos, ChunkPosHash>().swap(second_layer_chunks_);
}

// Gives a pointer into chunk_cache_, valid until that entry is erased or the caches are released.
// An entry loaded with both layers also serves a request for the first alone; an entry without the
// second layer is dropped and loaded again when both are wanted.
Result<const ChunkData*> McWorldStructure::load_source_chunk(ChunkPos world_chunk, bool with_second_layer) const {
    if (auto cached = chunk_cache_.find(world_chunk); cached != chunk_cache_.end()) {
        if (!with_second_layer || second_layer_chunks_.contains(world_chunk)) {
            return make_value<const ChunkData*>(&cached->second);
        }
        chunk_cache_.erase(cached);
    }
    if (!adapter_) return make_failure<const ChunkData*>(kNotOpen);
    // Only the subchunks that the selection's heights touch are asked for: heights -64 to 100 give
    // subchunks -4 to 6.
    auto loaded = adapter_->load_chunk_range(world_chunk, static_cast<std::int32_t>(floor_div16(selection_.min_y)),
                                             static_cast<std::int32_t>(floor_div16(selection_.max_y)),
                                             with_second_layer);
    if (!loaded.ok) return forward_error<const ChunkData*>(loaded);
    // Done before the chunk is stored, so a cache hit returns an already settled chunk and a
    // failure leaves nothing in the cache.
    auto settled = give_old_skulls_their_heads(*adapter_, registry_, world_chunk, loaded.value, soft_memory_budget_);
    if (!settled.ok) return forward_error<const ChunkData*>(settled, "MCWorld ");
    auto [stored, inserted] = chunk_cache_.insert_or_assign(world_chunk, std::move(loaded.value));
    if (with_second_layer) {
        second_layer_chunks_.insert(world_chunk);
    } else {
        // Keeps the set in step with the cache: a chunk listed there must have been loaded with
        // its second layer.
        second_layer_chunks_.erase(world_chunk);
    }
    return make_value<const ChunkData*>(&stored->second);
}

// True when structure subchunks coincide with world subchunks, so that they can be copied whole. A
// minimum of (16,-64,32) with height 384 qualifies; height 100 does not, as its top subchunk would
// need cropping. Width and depth are left to is_direct_position, which decides per column.
bool McWorldStructure::allows_direct_copy() const {
    return offset_ == BlockPos{} && is_aligned(selection_.min_x) && is_aligned(selection_.min_y) &&
           is_aligned(selection_.min_z) && size_.y % 16 == 0;
}

// The division drops a partial last column. With a width of 40, columns 0 and 1 are direct, while
// column 2 covers just 32..39 and goes to crop_column, since a whole copy would bring in blocks
// beyond the selection.
bool McWorldStructure::is_direct_position(ChunkPos pos) const {
    return pos.x >= 0 && pos.x < size_.x / 16 && pos.z >= 0 && pos.z < size_.z / 16;
}

// Copies the one world column that matches this structure column, subchunk by subchunk. Relies on
// allows_direct_copy and is_direct_position having both held: the column then lies inside the
// selection, so its coordinates fit 32 bits.
Result<void> McWorldStructure::copy_direct_column(ChunkPos pos, bool with_second_layer, ChunkData& target,
                                                  LoadTimes& times) const {
    const ChunkPos column{static_cast<std::int32_t>(pos.x + floor_div16(selection_.min_x)),
                          static_cast<std::int32_t>(pos.z + floor_div16(selection_.min_z))};
    const auto load_start = Clock::now();
    auto loaded = load_source_chunk(column, with_second_layer);
    times.source_load_ms += milliseconds_since(load_start);
    if (!loaded.ok) return forward_error<void>(loaded);

    const auto copy_start = Clock::now();
    const std::uint32_t air = registry_.air_runtime_id;
    // Shifts world subchunk numbers to structure keys, whose lowest is -4. With a
    // kWorldFloorOffset of 64 and a minimum height of 0 the base is 4, so world subchunk 0 gets
    // key -4, the same key crop_column computes for structure height 0.
    const std::int64_t base = floor_div16(std::int64_t{selection_.min_y} + kWorldFloorOffset);
    const std::int64_t highest_key = floor_div16(std::int64_t{size_.y} - 1 - kWorldFloorOffset);
    for (const auto& [world_y, blocks] : loaded.value->subchunks) {
        const std::int64_t key = world_y - base;
        // Tested in 64 bits before the cast below, and keeps subchunks below or above the
        // structure out of the target.
        if (key < -4 || key > highest_key) continue;
        // All-air subchunks are dropped: a structure column lists only what it holds.
        if (!has_non_air(blocks.layers[0], air) && !(with_second_layer && has_non_air(blocks.layers[1], air))) {
            continue;
        }
        // Copied rather than moved, because the cache still owns the chunk. Both layers come along
        // as the cache holds them, even when only the first was requested.
        target.subchunks.try_emplace(static_cast<std::int32_t>(key), blocks);
    }
    times.direct_copy_ms += milliseconds_since(copy_start);
    ++times.direct_chunks;
    return make_ok();
}

// Fills one structure column block by block, for any offset and alignment. It walks the structure
// cells covered by the selection, maps each back to its world block and writes those that are not
// air.
Result<void> McWorldStructure::crop_column(ChunkPos pos, bool with_second_layer, ChunkData& target) const {
    const std::uint32_t air = registry_.air_runtime_id;
    const int layers = with_second_layer ? 2 : 1;
    // The cells of this chunk that lie in the structure and under the shifted selection. Chunk 0
    // with size 40, offset 5 and 35 selected blocks gives 0..15 cut by 5..39, so 5..15.
    const auto along = [](std::int64_t chunk, std::int32_t size, std::int32_t offset, std::int32_t selected) {
        const AxisRange chunk_range{std::max<std::int64_t>(0, 16 * chunk),
                                    std::min<std::int64_t>(16 * chunk + 15, std::int64_t{size} - 1)};
        return intersect(chunk_range, AxisRange{offset, std::int64_t{offset} + selected - 1});
    };
    const AxisRange xs = along(pos.x, size_.x, offset_.x, selection_size_.x);
    const AxisRange zs = along(pos.z, size_.z, offset_.z, selection_size_.z);
    // Heights outside what a world stores hold nothing, so they are not visited.
    const std::int64_t to_world_y = std::int64_t{selection_.min_y} - offset_.y;
    const AxisRange heights = intersect(AxisRange{0, std::int64_t{size_.y} - 1},
                                        AxisRange{offset_.y, std::int64_t{offset_.y} + selection_size_.y - 1});
    const AxisRange ys = intersect(heights, AxisRange{kLowestBlockY - to_world_y, kHighestBlockY - to_world_y});
    // Not a failure: the column is simply left without subchunks.
    if (xs.empty() || zs.empty() || ys.empty()) return make_ok();

    // The source chunk is kept between cells and fetched again when the world column changes.
    // Going along z may return to a column seen before, which load_source_chunk then answers from
    // its cache.
    const ChunkData* source = nullptr;
    ChunkPos source_pos{};
    for (std::int64_t x = xs.low; x <= xs.high; ++x) {
        const std::int64_t world_x = x - offset_.x + selection_.min_x;
        for (std::int64_t z = zs.low; z <= zs.high; ++z) {
            const std::int64_t world_z = z - offset_.z + selection_.min_z;
            // The loop bounds keep world_x and world_z inside the selection, whose corners are
            // 32-bit, so the casts lose nothing.
            const ChunkPos column{static_cast<std::int32_t>(floor_div16(world_x)),
                                 static_cast<std::int32_t>(floor_div16(world_z))};
            if (source == nullptr || !(column == source_pos)) {
                auto loaded = load_source_chunk(column, with_second_layer);
                if (!loaded.ok) return forward_error<void>(loaded);
                source = loaded.value;
                source_pos = column;
            }
            // Blocks are indexed as y * 256 + z * 16 + x within a subchunk. World position x 5, y
            // 3, z 18 has remainders 5, 3, 2 and index 768 + 32 + 5 = 805. Source and target
            // indexes differ when the grids are not aligned.
            const auto source_xz = static_cast<std::uint32_t>(floor_mod16(world_z) * 16 + floor_mod16(world_x));
            const auto target_xz = static_cast<std::uint32_t>(floor_mod16(z) * 16 + floor_mod16(x));
            const SubChunkBlocks* from = nullptr;
            // A value no subchunk number can take, so the first height always triggers a lookup.
            std::int64_t from_y = std::numeric_limits<std::int64_t>::min();
            SubChunkBlocks* to = nullptr;
            std::int64_t to_key = std::numeric_limits<std::int64_t>::min();
            for (std::int64_t y = ys.low; y <= ys.high; ++y) {
                const std::int64_t world_y = y + to_world_y;
                // Looks the source subchunk up once per 16 heights and not once per block.
                if (floor_div16(world_y) != from_y) {
                    from_y = floor_div16(world_y);
                    const auto found = source->subchunks.find(static_cast<std::int32_t>(from_y));
                    from = found == source->subchunks.end() ? nullptr : &found->second;
                }
                if (from == nullptr) continue;
                const std::size_t source_index = static_cast<std::size_t>(floor_mod16(world_y) * 256) + source_xz;
                const std::size_t target_index = static_cast<std::size_t>(floor_mod16(y) * 256) + target_xz;
                for (int layer = 0; layer < layers; ++layer) {
                    const std::uint32_t value = from->layers[layer][source_index];
                    // Air is never written, so a target subchunk comes into being with its first
                    // other block and all-air ones do not appear.
                    if (value == air) continue;
                    const std::int64_t key = floor_div16(y) - 4;
                    if (to == nullptr || key != to_key) {
                        // Another x,z line of this column may have made the subchunk already. Only
                        // a new one is filled with air; filling it again would wipe the blocks
                        // written before.
                        auto [slot, created] = target.subchunks.try_emplace(static_cast<std::int32_t>(key));
                        if (created) {
                            slot->second.layers[0].fill(air);
                            // Without the second layer its array is left as constructed, so a
                            // reader of a first-layer load should not rely on it.
                            if (with_second_layer) slot->second.layers[1].fill(air);
                        }
                        to = &slot->second;
                        to_key = key;
                    }
                    to->layers[layer][target_index] = value;
                }
            }
        }
    }
    return make_ok();
}

// Shared by the chunk loaders; fails as a whole at the first column that fails. A position given
// twice yields one entry, though its column is processed twice with the same outcome.
Result<ChunkDataMap> McWorldStructure::load_structure_chunks(std::span<const ChunkPos> positions,
                                                             bool with_second_layer) const {
    const bool profile_line = platform::profile_enabled();
    ChunkDataMap result;
    // Every requested position gets an entry, so a column that holds nothing is present but empty.
    for (const ChunkPos& pos : positions) result.try_emplace(pos);
    const bool direct = allows_direct_copy();
    LoadTimes times;
    for (const ChunkPos& pos : positions) {
        ChunkData& target = result[pos];
        // With aligned grids the columns at a partial edge still fall through to cropping, as do
        // positions outside the structure, for which crop_column finds no cells.
        if (direct && is_direct_position(pos)) {
            if (auto copied = copy_direct_column(pos, with_second_layer, target, times); !copied.ok) {
                return forward_error<ChunkDataMap>(copied);
            }
            continue;
        }
        const auto crop_start = Clock::now();
        if (auto cropped = crop_column(pos, with_second_layer, target); !cropped.ok) {
            return forward_error<ChunkDataMap>(cropped);
        }
        times.boundary_crop_ms += milliseconds_since(crop_start);
        ++times.boundary_chunks;
    }
    // Written after all columns succeed; a failed load leaves no profile line.
    if (profile_line) {
        std::ostringstream line;
        line << "mcworld_get_chunks_profile source_load_ms=" << times.source_load_ms
             << " direct_copy_ms=" << times.direct_copy_ms << " boundary_crop_ms=" << times.boundary_crop_ms
             << " direct_chunks=" << times.direct_chunks << " boundary_chunks=" << times.boundary_chunks;
        platform::diagnostic_line(line.str());
    }
    return make_value(std::move(result));
}

Result<ChunkDataMap> McWorldStructure::get_chunks(std::span<const ChunkPos> positions) const {
    return load_structure_chunks(positions, true);
}

Result<ChunkDataMap> McWorldStructure::get_chunks_primary_layer(std::span<const ChunkPos> positions) const {
    return load_structure_chunks(positions, false);
}

// All the chunks are loaded before the first call of the visitor, so memory holds the whole
// request at once. The visitor's own failure ends the walk and is returned unchanged.
Result<void> McWorldStructure::visit_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const {
    if (!visitor) return make_error("chunk visitor is empty");
    auto chunks = load_structure_chunks(positions, true);
    if (!chunks.ok) return forward_error<void>(chunks);
    for (const ChunkPos& pos : positions) {
        const auto found = chunks.value.find(pos);
        if (found == chunks.value.end()) continue;
        if (auto visited = visitor(pos, found->second); !visited.ok) return visited;
    }
    return make_ok();
}

// Hands over palettes and indices as stored, without expanding them into block layers and without
// the chunk cache. Unlike allows_direct_copy it sets no condition on the height. Subchunks are
// passed whole, since nothing here crops them to the selection.
Result<void> McWorldStructure::visit_chunk_palettes(std::span<const ChunkPos> positions,
                                                    const ChunkPaletteVisitor& visitor) const {
    if (!visitor) return make_error("chunk palette visitor is empty");
    if (!(offset_ == BlockPos{}) || !is_aligned(selection_.min_x) || !is_aligned(selection_.min_y) ||
        !is_aligned(selection_.min_z)) {
        return make_error("MCWorld palette 快速路径要求选区与 16 对齐且无 offset");
    }
    if (!adapter_) return make_error(kNotOpen);
    const bool profile_line = platform::profile_enabled();
    const auto lowest = static_cast<std::int32_t>(floor_div16(selection_.min_y));
    const auto highest = static_cast<std::int32_t>(floor_div16(selection_.max_y));
    double load_ms = 0.0;
    std::uint64_t subchunks = 0;
    for (const ChunkPos& pos : positions) {
        const std::int64_t column_x = pos.x + floor_div16(selection_.min_x);
        const std::int64_t column_z = pos.z + floor_div16(selection_.min_z);
        // Positions are not checked against the structure's size here, so a large position plus
        // the selection's chunk can leave the 32-bit range.
        if (!fits_int32(column_x) || !fits_int32(column_z)) {
            return make_error("MCWorld 区块坐标超出 int32 范围: " + chunk_text(column_x, column_z));
        }
        const auto load_start = Clock::now();
        auto stored = adapter_->load_subchunk_palettes(
            ChunkPos{static_cast<std::int32_t>(column_x), static_cast<std::int32_t>(column_z)}, lowest, highest);
        load_ms += milliseconds_since(load_start);
        if (!stored.ok) return forward_error<void>(stored);
        const ChunkPos world_chunk{static_cast<std::int32_t>(column_x), static_cast<std::int32_t>(column_z)};
        auto settled = give_old_skulls_their_heads(*adapter_, registry_, world_chunk, stored.value, soft_memory_budget_);
        if (!settled.ok) return forward_error<void>(settled, "MCWorld ");
        std::vector<SubChunkPaletteData> records;
        for (StoredSubChunkPalette& element : stored.value) {
            // An element without indices gives no record.
            if (!element.indices) continue;
            SubChunkPaletteData record;
            // Renumbers so that the selection's lowest subchunk is -4: with a minimum height of 0,
            // stored subchunk 0 becomes -4 and stored subchunk 3 becomes -1.
            record.y = element.y - lowest - 4;
            record.palette = std::move(element.palette);
            record.indices = std::move(*element.indices);
            records.push_back(std::move(record));
        }
        // Called for a column without records too, with an empty span. The records are destroyed
        // after the call, so the visitor must copy or use what it needs before returning.
        if (auto visited = visitor(pos, std::span<const SubChunkPaletteData>(records)); !visited.ok) return visited;
        subchunks += records.size();
    }
    if (profile_line) {
        std::ostringstream line;
        line << "mcworld_palette_profile load_ms=" << load_ms << " subchunks=" << subchunks;
        platform::diagnostic_line(line.str());
    }
    return make_ok();
}

// The world columns whose blocks show up in the given structure chunks. With minimum x 5 and no
// offset, structure chunk 0 covers world 5..20 and so needs columns 0 and 1. The set keeps a
// column shared by neighbouring chunks from being walked twice.
std::set<std::pair<std::int32_t, std::int32_t>> McWorldStructure::world_columns_under(
    std::span<const ChunkPos> positions) const {
    std::set<std::pair<std::int32_t, std::int32_t>> columns;
    const auto world_span = [](std::int64_t chunk, std::int32_t offset, std::int32_t selected, std::int32_t min) {
        const AxisRange range = intersect(AxisRange{16 * chunk, 16 * chunk + 15},
                                          AxisRange{offset, std::int64_t{offset} + selected - 1});
        return range.empty() ? range : AxisRange{range.low - offset + min, range.high - offset + min};
    };
    for (const ChunkPos& pos : positions) {
        const AxisRange xs = world_span(pos.x, offset_.x, selection_size_.x, selection_.min_x);
        const AxisRange zs = world_span(pos.z, offset_.z, selection_size_.z, selection_.min_z);
        if (xs.empty() || zs.empty()) continue;
        for (std::int64_t cx = floor_div16(xs.low); cx <= floor_div16(xs.high); ++cx) {
            for (std::int64_t cz = floor_div16(zs.low); cz <= floor_div16(zs.high); ++cz) {
                columns.emplace(static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz));
            }
        }
    }
    return columns;
}

// The reverse of the mapping in crop_column, for one position. With minimum x 5 and offset 3,
// world x 20 becomes structure x 18: chunk 1, local x 2. The local height is counted from
// kWorldFloorOffset and is not reduced to a subchunk.
std::optional<std::pair<ChunkPos, BlockPos>> McWorldStructure::structure_cell_of(const BlockPos& world) const {
    if (!box_contains(selection_, world)) return std::nullopt;
    const std::int64_t x = std::int64_t{world.x} - selection_.min_x + offset_.x;
    const std::int64_t y = std::int64_t{world.y} - selection_.min_y + offset_.y;
    const std::int64_t z = std::int64_t{world.z} - selection_.min_z + offset_.z;
    const std::int64_t chunk_x = floor_div16(x);
    const std::int64_t chunk_z = floor_div16(z);
    // A large offset can push a position inside the selection beyond 32 bits; it is then treated
    // like one outside.
    if (!fits_int32(chunk_x) || !fits_int32(chunk_z) || !fits_int32(y - kWorldFloorOffset)) return std::nullopt;
    const ChunkPos chunk{static_cast<std::int32_t>(chunk_x), static_cast<std::int32_t>(chunk_z)};
    return std::pair{chunk, BlockPos{static_cast<std::int32_t>(x - 16 * chunk_x),
                                     static_cast<std::int32_t>(y - kWorldFloorOffset),
                                     static_cast<std::int32_t>(z - 16 * chunk_z)}};
}

Result<BlockEntityMap> McWorldStructure::get_block_entities(std::span<const ChunkPos> positions) const {
    BlockEntityMap result;
    // Must come before the walk: the membership test below reads these keys, and without them each
    // entity would be dropped.
    for (const ChunkPos& pos : positions) result.try_emplace(pos);
    if (!adapter_) return make_failure<BlockEntityMap>(kNotOpen);
    // Each entity's structure chunk and its place in it; none outside the
    // selection or the requested chunks.
    const auto structure_cell = [this, &result](const BlockPos& world) -> std::optional<std::pair<ChunkPos, BlockPos>> {
        std::optional<std::pair<ChunkPos, BlockPos>> cell = structure_cell_of(world);
        // A world column can also feed structure chunks nobody asked for, so being inside the
        // selection is not enough.
        if (!cell || !result.contains(cell->first)) return std::nullopt;
        return cell;
    };
    // The records, the entities kept of them and the lists handed out share
    // one allowance of the call's budget; entities are kept one to a world
    // cell, so one to a structure cell.
    nbt::TreeAllowance allowance(soft_memory_budget_);
    RecordEntityCells cells(allowance);
    for (const auto& [cx, cz] : world_columns_under(positions)) {
        Result<void> walked = adapter_->visit_block_entities(
            ChunkPos{cx, cz}, allowance, [&](const BlockPos& world, const nbt::tag_compound& compound) {
                if (structure_cell(world)) cells.put(BlockEntity{world, nbt_to_le_bytes(compound, allowance)});
            });
        if (!walked.ok) return forward_error<BlockEntityMap>(walked, "MCWorld ");
    }
    // The allowance refuses by throwing, and no record walk surrounds this part to turn that into
    // a failed Result.
    try {
        for (BlockEntity& entity : cells.take()) {
            // Has a value for each kept entity, as the same test admitted it to the cells and the
            // result's keys have not changed since.
            const auto [chunk, local] = *structure_cell(entity.position);
            std::vector<BlockEntity>& list = result[chunk];
            // Growth of the list is counted in the allowance before push_back needs the room, so
            // the order matters.
            allowance.make_room_for_one(list);
            list.push_back(BlockEntity{local, std::move(entity.nbt)});
        }
    } catch (const std::exception& failure) {
        return make_failure<BlockEntityMap>(std::string("MCWorld ") + failure.what());
    }
    return make_value(std::move(result));
}

// A record's cells are one chunk's, so each cell's last compound is met once.
Result<void> McWorldStructure::visit_block_entities(std::span<const ChunkPos> positions,
                                                    const HeldBlockEntityVisitor& visitor) const {
    if (!adapter_) return make_error(kNotOpen);
    // As a set, so a position given twice does not report its entities twice.
    const std::unordered_set<ChunkPos, ChunkPosHash> asked(positions.begin(), positions.end());
    nbt::TreeAllowance allowance(soft_memory_budget_);
    for (const auto& [cx, cz] : world_columns_under(positions)) {
        Result<void> walked = adapter_->glance_block_entities(
            ChunkPos{cx, cz}, allowance,
            [&](const BlockPos& world, std::span<const std::uint8_t> compound, std::string_view id) {
                const std::optional<std::pair<ChunkPos, BlockPos>> cell = structure_cell_of(world);
                // The entity is a temporary over bytes lying in the record, so the visitor may use
                // it during the call but not keep it.
                if (cell && asked.contains(cell->first)) visitor(BedrockBytesEntity(compound, id));
            });
        if (!walked.ok) return forward_error<void>(walked, "MCWorld ");
    }
    return make_ok();
}

// Lists the structure chunks that some stored world column reaches, sorted by z, then x, without
// duplicates. Chunks over unstored parts of the world are left out, which spares callers a walk
// over the whole grid.
Result<std::vector<ChunkPos>> McWorldStructure::stored_structure_chunks() const {
    using Chunks = std::vector<ChunkPos>;
    if (!adapter_) return make_failure<Chunks>(kNotOpen);
    auto columns = adapter_->stored_columns();
    if (!columns.ok) return forward_error<Chunks>(columns);
    const AxisRange grid_x{0, std::int64_t{chunk_count_x(size_)} - 1};
    const AxisRange grid_z{0, std::int64_t{chunk_count_z(size_)} - 1};
    std::set<std::pair<std::int64_t, std::int64_t>> reached;  // (z, x): grid order
    for (const ChunkPos& column : columns.value) {
        // A column spans at most 16 blocks per axis, so it reaches up to two structure chunks on
        // each, four in all. One outside the selection gives an empty range and the loops below do
        // not run.
        const AxisRange xs = intersect(grid_x, structure_chunks_of(column.x, selection_.min_x, selection_.max_x, offset_.x));
        const AxisRange zs = intersect(grid_z, structure_chunks_of(column.z, selection_.min_z, selection_.max_z, offset_.z));
        for (std::int64_t z = zs.low; z <= zs.high; ++z) {
            for (std::int64_t x = xs.low; x <= xs.high; ++x) reached.emplace(z, x);
        }
    }
    Chunks chunks;
    chunks.reserve(reached.size());
    for (const auto& [z, x] : reached) chunks.push_back(ChunkPos{static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)});
    return make_value(std::move(chunks));
}

Result<std::size_t> McWorldStructure::count_non_air_blocks() const {
    auto chunks = stored_structure_chunks();
    if (!chunks.ok) return forward_error<std::size_t>(chunks);
    const std::uint32_t air = registry_.air_runtime_id;
    std::uint64_t count = 0;
    for (const ChunkPos& pos : chunks.value) {
        // The result is checked after the caches are released, so they are emptied on failure as
        // well. With an unaligned selection a world column shared by two structure chunks is
        // loaded again for the second, the price of holding little at a time.
        auto counted = count_column_non_air(pos, air, count);
        // One column of world data at a time.
        release_caches();
        if (!counted.ok) return forward_error<std::size_t>(counted);
    }
    // Loses nothing, as count_column_non_air refuses a total above what size_t holds.
    return make_value(static_cast<std::size_t>(count));
}

// Passes this structure as the source together with the list of chunks that have stored data, so
// that the empty ones need not be visited.
Result<void> McWorldStructure::write_to_world(WorldTarget& target, SubChunkPos origin,
                                              WorldWriteOptions callbacks) const {
    auto chunks = stored_structure_chunks();
    if (!chunks.ok) return forward_error<void>(chunks);
    return write_chunks_to_world(*this, target, origin, std::move(callbacks), std::move(chunks.value));
}

// The first layer only: the second holds the water beside waterlogged
// blocks, kelp and seagrass, which are one block each.
Result<void> McWorldStructure::count_column_non_air(ChunkPos pos, std::uint32_t air, std::uint64_t& count) const {
    auto chunks = load_structure_chunks(std::span<const ChunkPos>(&pos, 1), false);
    if (!chunks.ok) return forward_error<void>(chunks);
    for (const auto& [chunk, column] : chunks.value) {
        for (const auto& [key, blocks] : column.subchunks) {
            const BlockLayer& layer = blocks.layers.front();
            const auto found = static_cast<std::uint64_t>(
                std::count_if(layer.begin(), layer.end(), [air](std::uint32_t id) { return id != air; }));
            // Compared by subtraction because adding first could wrap around. On failure count
            // keeps its value from before this subchunk.
            if (count > std::numeric_limits<std::size_t>::max() - found) {
                return make_error("MCWorld 非空气方块数量溢出");
            }
            count += found;
        }
    }
    return make_ok();
}

}  // namespace korvel
