// The adapter as world source: stored subchunks back into frame-order chunk
// columns, palettes without expanding them, block-entity records, and the
// bounds of everything stored.
#include <algorithm>
#include <string>

#include "core/bounds_growth.hpp"
#include "nbt/nbt_tags.hpp"
#include "nbt/tree_footprint.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/readable_bounds.hpp"
#include "world_storage/block_entity_nbt.hpp"
#include "world/subchunk_encoder.hpp"
#include "world_storage/block_resolver.hpp"

namespace korvel {

namespace {

// Copies a stored subchunk into frame order; false when its layers are unusable.
bool to_frame_blocks(const Delvane::SubChunk& subchunk, bool with_second_layer, std::uint32_t air,
                     SubChunkBlocks& blocks) {
    const auto& layers = subchunk.layers();
    // The size must be checked first: the span below has a fixed length of 4096 and reads that
    // many values whatever the layer really holds.
    if (layers.empty() || layers[0].size() != kSubChunkVolume) return false;
    reorder_library_to_frame(std::span<const std::uint32_t, 4096>(layers[0].data(), 4096), blocks.layers[0]);
    // Layer 1 of the result stays untouched here, so a caller that passes false must not read it
    // as block data.
    if (!with_second_layer) return true;
    // An absent or empty second layer is ordinary and becomes all air, while one of any other
    // wrong size makes the whole subchunk unusable.
    if (layers.size() > 1 && !layers[1].empty()) {
        if (layers[1].size() != kSubChunkVolume) return false;
        reorder_library_to_frame(std::span<const std::uint32_t, 4096>(layers[1].data(), 4096), blocks.layers[1]);
    } else {
        blocks.layers[1].fill(air);
    }
    return true;
}

}  // namespace

std::string subchunk_read_error(std::string_view detail) {
    return std::string("读取 subchunk 失败") + ": " + std::string(detail);
}

// Turns each property value into text and keeps its type beside it, since the text "1" alone would
// not tell a byte from an int or a string. Properties keep their stored order.
BlockState from_dlv_block_state(const Delvane::BlockState& state) {
    BlockState converted;
    converted.name = state.name;
    converted.version = state.version;
    converted.states.reserve(state.states.size());
    for (const auto& property : state.states) {
        BlockStateProperty out;
        out.name = property.name;
        switch (property.type) {
            case 0:
                out.type = BlockStatePropertyType::byte_value;
                // Only the low 8 bits count, read as signed: a number of 255 comes out as "-1".
                // The short and int cases narrow the same way at 16 and 32 bits, and a long is
                // written unnarrowed.
                out.value = std::to_string(static_cast<std::int8_t>(static_cast<std::uint8_t>(property.number)));
                break;
            case 1:
                out.type = BlockStatePropertyType::short_value;
                out.value = std::to_string(static_cast<std::int16_t>(static_cast<std::uint16_t>(property.number)));
                break;
            case 3:
                out.type = BlockStatePropertyType::long_value;
                out.value = std::to_string(property.number);
                break;
            case 4:
                out.type = BlockStatePropertyType::string_value;
                out.value = property.text;
                break;
            // Code 2 and any code not listed above land here, so an unknown type is kept as a
            // 32-bit int and does not fail the conversion.
            default:
                out.type = BlockStatePropertyType::int_value;
                out.value = std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(property.number)));
                break;
        }
        converted.states.push_back(std::move(out));
    }
    return converted;
}

Result<ChunkData> BedrockWorldAdapter::load_chunk(ChunkPos pos) {
    return load_chunk_range(pos, kLowestSubChunkY, kHighestSubChunkY, true);
}

// Heights are clamped to what a world can store, and a range left empty by that is a success with
// no subchunks. A height the library returns nothing for has no entry in the result, so callers
// must look it up and not assume it is there.
Result<ChunkData> BedrockWorldAdapter::load_chunk_range(ChunkPos pos, std::int32_t lowest_y, std::int32_t highest_y,
                                                        bool with_second_layer) {
    if (!is_world_open()) return make_failure<ChunkData>(kWorldNotOpen);
    lowest_y = std::max(lowest_y, kLowestSubChunkY);
    highest_y = std::min(highest_y, kHighestSubChunkY);
    if (highest_y < lowest_y) return make_value(ChunkData{});
    auto loaded = world->loadSubChunks(pos, lowest_y, highest_y);
    if (!loaded.ok) return make_failure<ChunkData>(loaded.error);
    // The air id is resolved only when a second layer is wanted. The 0 used otherwise is never
    // written, because to_frame_blocks returns before it would fill with air.
    const std::uint32_t air =
        with_second_layer ? Delvane::BlockResolverCache::current().resolveAirRuntimeId() : 0;
    ChunkData column;
    for (const Delvane::SubChunk& subchunk : loaded.value) {
        // The first subchunk for a height wins. A later one for the same height is skipped before
        // its layers are looked at, so it cannot fail the load.
        if (column.subchunks.contains(subchunk.y)) continue;
        SubChunkBlocks blocks;
        // One unusable subchunk fails the whole column, so the caller never mistakes damaged data
        // for an empty height.
        if (!to_frame_blocks(subchunk, with_second_layer, air, blocks)) {
            return make_failure<ChunkData>(subchunk_read_error("方块数量不是 4096"));
        }
        column.subchunks.emplace(subchunk.y, std::move(blocks));
    }
    return make_value(std::move(column));
}

// The callback's result is carried out through walked, which starts as ok. A column whose record
// is never handed to the callback therefore succeeds with nothing visited, while an error from the
// walk itself reaches the caller.
Result<void> BedrockWorldAdapter::walk_record(ChunkPos pos, const RecordWalk& walk) {
    if (!is_world_open()) return make_error(kWorldNotOpen);
    Result<void> walked = make_ok();
    // A record that cannot be read counts as none.
    (void)world->visitNbt(pos, [&](std::span<const std::uint8_t> record) { walked = walk(record); });
    return walked;
}

// The allowance is the caller's and is passed on by reference, so one allowance can be carried
// across several columns.
Result<void> BedrockWorldAdapter::visit_block_entities(ChunkPos pos, nbt::TreeAllowance& allowance,
                                                      const RecordEntityVisitor& visit) {
    return walk_record(pos, [&](std::span<const std::uint8_t> record) {
        return walk_block_entity_record(pos, record, allowance, visit);
    });
}

Result<void> BedrockWorldAdapter::glance_block_entities(ChunkPos pos, nbt::TreeAllowance& allowance,
                                                       const RecordGlanceVisitor& visit) {
    return walk_record(pos, [&](std::span<const std::uint8_t> record) {
        return glance_block_entity_record(pos, record, allowance, visit);
    });
}

// Each call starts a fresh allowance from the adapter's memory budget. If the walk fails midway,
// the entities gathered so far are dropped and only the error is returned.
Result<std::vector<BlockEntity>> BedrockWorldAdapter::load_block_entities(ChunkPos pos) {
    using Entities = std::vector<BlockEntity>;
    nbt::TreeAllowance allowance(soft_memory_budget);
    RecordEntityCells cells(allowance);
    Result<void> walked = visit_block_entities(pos, allowance, keep_in(cells, allowance));
    if (!walked.ok) return forward_error<Entities>(walked);
    return make_value(cells.take());
}

// Works from the listed positions alone, without loading blocks. The box has inclusive block
// corners and covers whole subchunks, even where they hold only air; no storable subchunk gives an
// empty optional, which is not an error.
Result<std::optional<BlockBox>> BedrockWorldAdapter::subchunk_bounds() {
    using Bounds = std::optional<BlockBox>;
    if (!is_world_open()) return make_failure<Bounds>(kWorldNotOpen);
    const auto listed = world->listSubChunks();
    if (!listed.ok) return make_failure<Bounds>(listed.error);
    // Corners in subchunk units.
    BlockPos low = kEmptyBoundsMin;
    BlockPos high = kEmptyBoundsMax;
    bool any = false;
    for (const SubChunkPos& position : listed.value) {
        // A position at a height outside the storable range is ignored, so a stray one can neither
        // stretch the box nor make it unreadable.
        if (position.y < kLowestSubChunkY || position.y > kHighestSubChunkY) continue;
        grow_bounds(low, high, BlockPos{position.x, position.y, position.z});
        any = true;
    }
    if (!any) return make_value(Bounds{});
    const auto unreadable = [](std::int32_t lowest, std::int32_t highest) {
        return lowest < kLowestReadableChunk || highest > kHighestReadableChunk;
    };
    // Must come before the conversion to blocks, whose casts to 32 bits rely on these limits.
    if (unreadable(low.x, high.x) || unreadable(low.y, high.y) || unreadable(low.z, high.z)) {
        return make_failure<Bounds>("世界 subchunk 边界超出 int32 坐标范围");
    }
    // The product is formed in 64 bits and then narrowed. Subchunks -1 to 2 on an axis become
    // blocks -16 to 47: -1 * 16 for the low corner, 2 * 16 + 15 for the high one.
    const auto block_min = [](std::int32_t chunk) { return static_cast<std::int32_t>(std::int64_t{chunk} * 16); };
    const auto block_max = [](std::int32_t chunk) { return static_cast<std::int32_t>(std::int64_t{chunk} * 16 + 15); };
    return make_value(Bounds{BlockBox{block_min(low.x), block_min(low.y), block_min(low.z), block_max(high.x),
                                      block_max(high.y), block_max(high.z)}});
}

Result<std::vector<ChunkPos>> BedrockWorldAdapter::stored_columns() {
    using Columns = std::vector<ChunkPos>;
    if (!is_world_open()) return make_failure<Columns>(kWorldNotOpen);
    const auto listed = world->listSubChunks();
    if (!listed.ok) return make_failure<Columns>(listed.error);
    Columns columns;
    for (const SubChunkPos& position : listed.value) {
        if (position.y < kLowestSubChunkY || position.y > kHighestSubChunkY) continue;
        const ChunkPos column{position.x, position.z};
        // Only the last column added is compared, so subchunks listed one after another for the
        // same column give one entry. This relies on the listing keeping a column's subchunks
        // together.
        if (columns.empty() || !(columns.back() == column)) columns.push_back(column);
    }
    return make_value(std::move(columns));
}

// Returns one element for each height of the clamped range, in rising order, including heights
// with nothing stored; those carry only their y. This differs from load_chunk_range, which leaves
// such heights out.
Result<std::vector<StoredSubChunkPalette>> BedrockWorldAdapter::load_subchunk_palettes(ChunkPos pos,
                                                                                       std::int32_t lowest_y,
                                                                                       std::int32_t highest_y) {
    using Palettes = std::vector<StoredSubChunkPalette>;
    if (!is_world_open()) return make_failure<Palettes>(kWorldNotOpen);
    if (highest_y < lowest_y) return make_value(Palettes{});
    // Only Y values a world can store are read or given an element, so a
    // range from outside input cannot demand unbounded memory.
    const std::int32_t first = std::max(lowest_y, kLowestSubChunkY);
    const std::int32_t last = std::min(highest_y, kHighestSubChunkY);
    if (last < first) return make_value(Palettes{});
    auto loaded = world->loadSubChunkPalettes(pos, first, last);
    if (!loaded.ok) return make_failure<Palettes>(loaded.error);
    Palettes palettes(static_cast<std::size_t>(static_cast<std::int64_t>(last) - first + 1));
    // With first -4 and last 3 there are 8 elements, and height 0 sits at index 4.
    for (std::size_t i = 0; i < palettes.size(); ++i) palettes[i].y = first + static_cast<std::int32_t>(i);
    for (Delvane::SubChunkPalette& stored : loaded.value) {
        // Keeps the subtraction below from giving an index outside the vector.
        if (stored.y < first || stored.y > last) continue;
        StoredSubChunkPalette& element = palettes[static_cast<std::size_t>(stored.y - first)];
        // Clearing first means a second palette for the same height replaces the earlier one and
        // is not appended to it, which would leave the indices pointing at the wrong entries.
        element.palette.clear();
        element.palette.reserve(stored.palette.size());
        for (const auto& entry : stored.palette) element.palette.push_back(from_dlv_block_state(entry));
        // The indices are moved out as the library gave them, with no reordering into frame order
        // as load_chunk_range does for blocks.
        element.indices = std::move(stored.indices);
    }
    return make_value(std::move(palettes));
}

}  // namespace korvel
