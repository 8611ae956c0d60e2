// Block access of SchemStructure: chunk columns and palette subchunks from the
// spooled, row-indexed block data, block counts, and the replay of block data
// left in the source file.
#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/schem/schem_nbt_skip.hpp"
#include "formats/schem/schem_read_buffers.hpp"
#include "formats/schem/schem_structure.hpp"
#include "nbt/io/izlibstream.hpp"
#include "nbt/io/stream_reader.hpp"
#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {

using nbt::tag_type;

namespace {

constexpr char kBadIndexMessage[] = "Schem BlockData varint 读取失败或 palette 索引越界";
constexpr char kTooManyBlocksMessage[] = "Schem BlockData 方块数超过 size";

// Both ends are inclusive, so the default 0..-1 is empty and a single index has first == last.
// Clamping can leave first well above last, which counts as empty too.
struct Range {
    std::int64_t first = 0;
    std::int64_t last = -1;
    bool empty() const { return last < first; }
};

// Structure indices of one axis that land in chunk c, clamped to [0, extent).
Range chunk_range(std::int32_t chunk, std::int32_t offset, std::int32_t extent) {
    // Computed in 64 bits so that chunk * 16 cannot overflow int32. With offset 5 and extent 20,
    // chunk 1 starts at index 11 and is cut to 11..19; chunk 2 starts at 27 and comes out as
    // 27..19, which is empty.
    const std::int64_t start = static_cast<std::int64_t>(chunk) * 16 - offset;
    return Range{std::max<std::int64_t>(0, start), std::min<std::int64_t>(start + 15, std::int64_t{extent} - 1)};
}

// Only a newly made subchunk is filled. One that exists is returned as it stands, since earlier
// rows have already written blocks into it.
SubChunkBlocks& air_filled_subchunk(ChunkData& chunk, std::int32_t key, std::uint32_t air) {
    auto [slot, inserted] = chunk.subchunks.try_emplace(key);
    if (inserted) {
        slot->second.layers[0].fill(air);
        slot->second.layers[1].fill(air);
    }
    return slot->second;
}

// The chunks of one request that share a chunk z, indexed by chunk x.
struct ChunkRowGroup {
    // The x range spans from the group's lowest chunk to its highest, so it may cross chunks
    // nobody asked for; their places in by_x stay null. The pointers lead into the caller's map
    // and hold only while its entries stay put.
    std::int32_t chunk_z = 0;
    std::int32_t min_chunk_x = std::numeric_limits<std::int32_t>::max();
    std::int32_t max_chunk_x = std::numeric_limits<std::int32_t>::min();
    Range xs;
    Range zs;
    std::vector<ChunkData*> by_x;
};

// Works in two passes: the first finds the x extent of each group, the second sizes by_x from it
// and files the chunks. Chunks that miss the structure join no group and so stay empty in the
// result.
std::vector<ChunkRowGroup> group_chunk_rows(ChunkDataMap& chunks, const BlockPos& offset, const Size& base) {
    std::vector<ChunkRowGroup> groups;
    for (auto& [pos, data] : chunks) {
        const Range xs = chunk_range(pos.x, offset.x, base.x);
        const Range zs = chunk_range(pos.z, offset.z, base.z);
        if (xs.empty() || zs.empty()) continue;
        const std::int32_t chunk_z = pos.z;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.chunk_z == chunk_z; });
        if (group == groups.end()) {
            groups.push_back(ChunkRowGroup{pos.z, pos.x, pos.x, xs, zs, {}});
            continue;
        }
        group->min_chunk_x = std::min(group->min_chunk_x, pos.x);
        group->max_chunk_x = std::max(group->max_chunk_x, pos.x);
        // Only xs needs widening. zs depends on the chunk z alone, which the whole group shares.
        group->xs.first = std::min(group->xs.first, xs.first);
        group->xs.last = std::max(group->xs.last, xs.last);
    }
    for (auto& group : groups) {
        // Chunks 2 and 5 give four places, with chunk 2 at place 0, chunk 5 at place 3 and null
        // between them.
        group.by_x.assign(static_cast<std::size_t>(group.max_chunk_x - group.min_chunk_x) + 1, nullptr);
        for (auto& [pos, data] : chunks) {
            if (pos.z == group.chunk_z && pos.x >= group.min_chunk_x && pos.x <= group.max_chunk_x &&
                !chunk_range(pos.x, offset.x, base.x).empty())
                group.by_x[static_cast<std::size_t>(pos.x - group.min_chunk_x)] = &data;
        }
    }
    return groups;
}

// A Java entry of one chunk column, held by the structure.
struct ColumnJavaEntry {
    BlockPos at;
    const std::vector<std::uint8_t>* nbt = nullptr;
};

// The Java entries of one chunk column inside the blocks, in the order of
// its cells (y, z, x).
std::vector<ColumnJavaEntry> column_java_entries(const BlockEntityCells& java, const Size& size,
                                                 std::int64_t column_x, std::int64_t column_z) {
    // The entries borrow the stored NBT instead of copying it, so the list must not outlive the
    // structure's block entities. Positions outside the blocks are dropped because no decoded row
    // would ever reach them.
    std::vector<ColumnJavaEntry> listed;
    java.for_each_in_column(column_x, column_z, [&](const BlockPos& at, const std::vector<std::uint8_t>& nbt) {
        if (schem::inside_blocks(at, size)) listed.push_back(ColumnJavaEntry{at, &nbt});
    });
    return listed;
}

// Replays the block data of one Schem document inside the re-opened source.
struct ReplayWalk {
    nbt::io::stream_reader& reader;
    StructureId layout;
    std::uint64_t expected_length;
    const DeferredBlockDataCallback& callback;
    bool found = false;

    Result<void> walk(bool inside_blocks) {
        for (;;) {
            const tag_type type = reader.read_type(true);
            if (type == tag_type::End) return make_ok();
            const std::string name = reader.read_string();
            const bool block_data =
                type == tag_type::Byte_Array &&
                ((layout == kSchemV1Id && !inside_blocks && name == "BlockData") ||
                 (layout == kSchemV2Id && inside_blocks && name == "Data"));
            Result<void> handled = make_ok();
            if (block_data) {
                handled = hand_over_block_data();
            } else if (type == tag_type::Compound && name == "Blocks" && !inside_blocks) {
                // The recursion goes one level deep at most: with inside_blocks set, a nested
                // Blocks compound is skipped like any other tag.
                handled = walk(true);
            } else {
                // The payload must be read past even when unwanted, since NBT has no index and the
                // next tag starts right where this one ends.
                schem::skip_nbt_payload(reader, type, 0);
            }
            if (!handled.ok) return handled;
        }
    }

    Result<void> hand_over_block_data() {
        if (found) return make_error("Schem 包含重复 BlockData");
        std::int32_t length = 0;
        reader.read_num(length);
        // The negative check comes before the cast, which would turn -1 into a huge unsigned
        // length. The length must equal the one the caller recorded, so a source that changed size
        // in between is refused before any block is handed over.
        if (!reader.get_istr() || length < 0 || static_cast<std::uint64_t>(length) != expected_length)
            return make_error("Schem BlockData 长度在流式写入前后不一致");
        schem::LimitedEncodedReader payload(reader.get_istr(), static_cast<std::uint64_t>(length));
        Result<void> consumed = callback(payload);
        if (!consumed.ok) return consumed;
        // Leftover bytes would be parsed as the next tag, so a callback that stops early is an
        // error even when it reports success.
        if (!payload.consumed_completely()) return make_error("Schem BlockData 未被完整消费");
        found = true;
        return make_ok();
    }
};

}  // namespace

// Compares the resolved runtime id, not the index, so several palette entries may count as air.
bool SchemStructure::is_air_index(std::uint32_t index) const {
    return resolve_palette_index(index) == registry.air_runtime_id;
}

// Writes one run of at most 16 cells that lies in a single subchunk row. The ids go through a
// fixed array of 16 and are copied to consecutive cells from first_cell on, which relies on
// frame_layer_index numbering neighbours along x one apart.
void SchemStructure::place_row_run(ChunkData& chunk, std::int32_t key, std::uint32_t first_cell,
                                   std::span<const std::uint32_t> entries, std::optional<std::uint32_t> water) const {
    const std::uint32_t air = registry.air_runtime_id;
    std::array<std::uint32_t, 16> runtime_ids;
    bool any_block = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        runtime_ids[i] = resolve_palette_index(entries[i]);
        any_block |= runtime_ids[i] != air;
    }
    // A subchunk is made only for blocks; air written into a fresh one changes nothing.
    if (!any_block) return;
    SubChunkBlocks& blocks = air_filled_subchunk(chunk, key, air);
    std::copy_n(runtime_ids.begin(), entries.size(), blocks.layers[0].begin() + first_cell);
    // Without a water id layer 1 keeps its air. With one, water goes only under blocks whose
    // palette entry is waterlogged.
    if (!water) return;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (runtime_ids[i] != air && is_waterlogged_index(entries[i])) blocks.layers[1][first_cell + i] = *water;
    }
}

// Reads the requested chunks row by row from the spool file. Chunks sharing a chunk z are served
// together, so a row crossing several of them is decoded once and then cut at the chunk borders.
// Each requested position gets an entry, even when the structure does not reach it, and
// visit_chunks counts on that.
Result<ChunkDataMap> SchemStructure::get_chunks(std::span<const ChunkPos> positions) const {
    ChunkDataMap chunks;
    for (const ChunkPos& pos : positions) chunks.try_emplace(pos);
    schem::EncodedReader reader(spool_path);
    if (spool_path.empty() || !reader.good()) return make_failure<ChunkDataMap>("无法打开 Schem 临时 BlockData 文件");
    const std::optional<std::uint32_t> water = water_runtime_id;
    std::vector<std::uint32_t> entries;
    for (ChunkRowGroup& group : group_chunk_rows(chunks, offset_, base_size)) {
        // Sized for the group's whole x range, as the row decoder writes one entry for each index
        // from first to last.
        entries.resize(static_cast<std::size_t>(group.xs.last - group.xs.first + 1));
        for (std::int64_t y = 0; y < base_size.y; ++y) {
            // Height relative to the world floor may be negative, hence the flooring division:
            // height -20 gives key -2 and local_y 12, where truncation would give key -1 and a
            // negative local_y.
            const std::int64_t height = y + offset_.y - kWorldFloorOffset;
            const auto key = static_cast<std::int32_t>(floor_div16(height));
            const auto local_y = static_cast<std::uint32_t>(height - 16 * std::int64_t{key});
            for (std::int64_t z = group.zs.first; z <= group.zs.last; ++z) {
                // Rows are numbered by z within y, in the structure's own coordinates. The offset
                // shifts only where blocks land, not where they are read.
                const auto row = static_cast<std::uint64_t>(y * base_size.z + z);
                if (!schem::decode_row_entries(reader, row_index, block_data_bytes, row,
                                               static_cast<std::uint64_t>(group.xs.first),
                                               static_cast<std::uint64_t>(group.xs.last), palette_max_index,
                                               entries.data()))
                    return make_failure<ChunkDataMap>("Schem BlockData 行索引读取失败");
                const auto local_z = static_cast<std::uint32_t>(floor_mod16(z + offset_.z));
                // Column by column, so each column's chunk and subchunk are found once per row.
                for (std::int64_t x = group.xs.first; x <= group.xs.last;) {
                    const std::int64_t column_x = x + offset_.x;
                    // Ends the run at the chunk border or the end of the range. With offset 5 and
                    // x 16, column_x is 21, which is 5 into its chunk, so the run ends at x 26,
                    // world column 31, the last of chunk 1.
                    const std::int64_t run_last = std::min(group.xs.last, x + 15 - floor_mod16(column_x));
                    // Null for a chunk between the requested ones; its cells were decoded with the
                    // row but are not placed.
                    ChunkData* chunk = group.by_x[static_cast<std::size_t>(floor_div16(column_x) - group.min_chunk_x)];
                    if (chunk != nullptr) {
                        const std::span<const std::uint32_t> run(
                            entries.data() + (x - group.xs.first), static_cast<std::size_t>(run_last - x + 1));
                        const std::uint32_t first_cell =
                            frame_layer_index(static_cast<std::uint32_t>(floor_mod16(column_x)), local_y, local_z);
                        place_row_run(*chunk, key, first_cell, run, water);
                    }
                    x = run_last + 1;
                }
            }
        }
    }
    return make_value(std::move(chunks));
}

// Reports the cells of the given columns that hold an entity block of the palette, a Java entry or
// both, with one visit for a cell that has both. Columns are in the structure's own coordinates,
// without the offset. Rows are decoded only when the palette has marked entries; otherwise the
// Java entries alone are listed.
Result<void> SchemStructure::visit_column_entities(const std::set<std::array<std::int64_t, 2>>& columns,
                                                   const schem::ColumnEntityVisit& visit) const {
    // Deferred block data has no cells to mark, as find_entity_cells finds none there.
    std::vector<std::uint8_t> marked = entity_block_marks();
    if (block_data_deferred || spool_path.empty()) marked.clear();
    std::optional<schem::EncodedReader> reader;
    if (!marked.empty()) {
        reader.emplace(spool_path);
        if (!reader->good()) return make_error("无法打开 Schem 临时 BlockData 文件");
    }
    // The columns along each chunk z: each row is decoded once across them.
    std::map<std::int64_t, Range> column_xs;
    // The set is ordered by x before z, so the first column met for a given z has its lowest x and
    // only the upper end needs to grow.
    for (const auto& [cx, cz] : columns) {
        Range& xs = column_xs.try_emplace(cz, Range{cx, cx}).first->second;
        xs.last = std::max(xs.last, cx);
    }
    std::vector<std::uint32_t> entries;
    for (const auto& [cz, chunk_xs] : column_xs) {
        // Each column's Java entries, met again as the rows below reach their cells.
        const auto column_count = static_cast<std::size_t>(chunk_xs.last - chunk_xs.first + 1);
        std::vector<std::vector<ColumnJavaEntry>> java(column_count);
        // One cursor for each column into its Java entries. Those are in y, z, x order, the same
        // order in which the loops below reach the cells, so comparing with the next entry is
        // enough and no lookup is needed.
        std::vector<std::size_t> next(column_count, 0);
        // False for columns inside the x range that were not requested; their cells are passed
        // over.
        std::vector<bool> covered(column_count, false);
        for (std::size_t i = 0; i < column_count; ++i) {
            const std::int64_t cx = chunk_xs.first + static_cast<std::int64_t>(i);
            covered[i] = columns.contains({cx, cz});
            if (covered[i]) java[i] = column_java_entries(java_block_entities, base_size, cx, cz);
            // With no rows to read, the Java entries are reported here with an empty block text,
            // and the row loops are skipped.
            if (reader) continue;
            for (const ColumnJavaEntry& entry : java[i]) visit(entry.at, {}, entry.nbt);
        }
        if (!reader) continue;
        // Columns may lie partly or wholly outside the structure; clamping keeps the row reads
        // within bounds and leaves an empty range where nothing overlaps.
        const Range xs{std::max<std::int64_t>(0, 16 * chunk_xs.first),
                       std::min<std::int64_t>(16 * chunk_xs.last + 15, std::int64_t{base_size.x} - 1)};
        const Range zs{std::max<std::int64_t>(0, 16 * cz), std::min<std::int64_t>(16 * cz + 15, std::int64_t{base_size.z} - 1)};
        if (xs.empty() || zs.empty()) continue;
        entries.resize(static_cast<std::size_t>(xs.last - xs.first + 1));
        for (std::int64_t y = 0; y < base_size.y; ++y) {
            for (std::int64_t z = zs.first; z <= zs.last; ++z) {
                const auto row = static_cast<std::uint64_t>(y * base_size.z + z);
                if (!schem::decode_row_entries(*reader, row_index, block_data_bytes, row,
                                               static_cast<std::uint64_t>(xs.first), static_cast<std::uint64_t>(xs.last),
                                               palette_max_index, entries.data()))
                    return make_error("Schem BlockData 行索引读取失败");
                for (std::int64_t x = xs.first; x <= xs.last; ++x) {
                    const auto column = static_cast<std::size_t>(floor_div16(x) - chunk_xs.first);
                    if (!covered[column]) continue;
                    const BlockPos at{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)};
                    const std::uint32_t index = entries[static_cast<std::size_t>(x - xs.first)];
                    std::string_view text;
                    // An index past the end of the marks counts as unmarked.
                    if (index < marked.size() && marked[index] != 0) text = entity_block_texts.at(index);
                    std::vector<ColumnJavaEntry>& listed = java[column];
                    // A Java entry is reported even where the block is not a marked one, with an
                    // empty text. The cursor advances only on a match.
                    if (next[column] < listed.size() && listed[next[column]].at == at) {
                        visit(at, text, listed[next[column]++].nbt);
                    } else if (!text.empty()) {
                        visit(at, text, nullptr);
                    }
                }
            }
        }
    }
    return make_ok();
}

// Loads the whole request into memory first, then visits in the order asked for, so the memory
// held grows with the number of positions. The first failing visit ends the run.
Result<void> SchemStructure::visit_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const {
    if (!visitor) return make_error("chunk visitor is empty");
    Result<ChunkDataMap> chunks = get_chunks(positions);
    if (!chunks.ok) return forward_error<void>(chunks);
    for (const ChunkPos& pos : positions) {
        Result<void> visited = visitor(pos, chunks.value.at(pos));
        if (!visited.ok) return visited;
    }
    return make_ok();
}

// Builds the palette, its air flags and the air index once, under the lock. shared_palette doubles
// as the "built" mark and is assigned last, after the values that belong to it.
Result<void> SchemStructure::ensure_palette_caches() const {
    std::lock_guard<std::mutex> lock(palette_cache_mutex);
    if (shared_palette) return make_ok();
    auto palette = std::make_shared<std::vector<BlockState>>();
    std::vector<std::uint8_t> air_flags;
    std::optional<std::uint16_t> air_index;
    palette->reserve(static_cast<std::size_t>(palette_max_index) + 1);
    for (std::uint32_t index = 0; index <= palette_max_index; ++index) {
        const std::uint32_t runtime_id = resolve_palette_index(index);
        // An id the registry does not know becomes a placeholder state rather than being left out,
        // so positions in the palette keep matching the indices in the block data.
        palette->push_back(registry.find_block_state(runtime_id).value_or(BlockState{"minecraft:unknown", {}, 0}));
        const bool air = runtime_id == registry.air_runtime_id;
        air_flags.push_back(air ? 1 : 0);
        // The first air entry becomes the fill index; further ones are still flagged as air.
        if (air && !air_index) air_index = static_cast<std::uint16_t>(index);
    }
    if (!air_index) {
        // The new entry's index equals the current size. At 65535 entries it is 65535 and still
        // fits uint16; at 65536 it would wrap to 0.
        if (palette->size() >= 65536) return make_error("Schem palette 没有 air 且无法追加 uint16 索引");
        air_index = static_cast<std::uint16_t>(palette->size());
        palette->push_back(BlockState{"minecraft:air", {}, 0});
        air_flags.push_back(1);
    }
    palette_air_flags = std::move(air_flags);
    air_palette_index = *air_index;
    shared_palette = std::move(palette);
    return make_ok();
}

// Hands out subchunks as palette indices, without translating blocks to runtime ids. It takes a
// zero offset, indices that fit uint16 and positions inside the structure on one chunk z, so that
// one pass over the rows serves the whole batch. The visitor runs only after the last row has been
// decoded.
Result<void> SchemStructure::visit_chunk_palettes(std::span<const ChunkPos> positions,
                                                  const ChunkPaletteVisitor& visitor) const {
    if (!visitor) return make_error("chunk palette visitor is empty");
    if (positions.empty()) return make_ok();
    if (offset_.x != 0 || offset_.y != 0 || offset_.z != 0) return make_error("Schem palette 快速路径暂不支持 offset");
    if (palette_max_index > 0xFFFF) return make_error("Schem palette 超过 uint16 容量");
    const Size size = effective_size;
    const std::int32_t chunk_z = positions.front().z;
    std::int32_t min_x = positions.front().x;
    std::int32_t max_x = positions.front().x;
    for (const ChunkPos& pos : positions) {
        if (pos.z != chunk_z) return make_error("Schem palette 批次必须位于同一 chunk Z");
        if (size.x <= 0 || size.z <= 0 || pos.x < 0 || pos.x >= chunk_count_x(size) || pos.z < 0 ||
            pos.z >= chunk_count_z(size))
            return make_error("Schem palette chunk 坐标越界");
        min_x = std::min(min_x, pos.x);
        max_x = std::max(max_x, pos.x);
    }
    // Maps a chunk x, counted from min_x, to its place in the request; -1 marks chunks in between
    // that were not asked for.
    std::vector<int> request_of_x(static_cast<std::size_t>(max_x - min_x) + 1, -1);
    for (std::size_t i = 0; i < positions.size(); ++i) {
        int& owner = request_of_x[static_cast<std::size_t>(positions[i].x - min_x)];
        if (owner < 0) owner = static_cast<int>(i);
    }
    Result<void> cached = ensure_palette_caches();
    if (!cached.ok) return cached;
    // Rounded up: a height of 20 needs two subchunks, the upper one only partly covered.
    const std::size_t slot_count = static_cast<std::size_t>((size.y + 15) / 16);
    std::vector<std::vector<std::optional<SubChunkPaletteData>>> slots(
        positions.size(), std::vector<std::optional<SubChunkPaletteData>>(slot_count));

    schem::EncodedReader reader(spool_path);
    if (spool_path.empty() || !reader.good()) return make_error("无法打开 Schem 临时 BlockData 文件");
    const std::int64_t x_first = std::int64_t{min_x} * 16;
    // The last chunk may reach past the structure, so the end is cut to its last cell; with width
    // 20, chunk 1 covers x 16..19.
    const std::int64_t x_last = std::min<std::int64_t>(std::int64_t{max_x} * 16 + 15, size.x - 1);
    const std::int64_t z_first = std::int64_t{chunk_z} * 16;
    const std::int64_t z_last = std::min<std::int64_t>(z_first + 15, size.z - 1);
    std::vector<std::uint32_t> entries(static_cast<std::size_t>(x_last - x_first + 1));
    const std::uint8_t* air_flags = palette_air_flags.data();
    for (std::int64_t y = 0; y < size.y; ++y) {
        const std::int64_t key = floor_div16(y - kWorldFloorOffset);
        // The + 4 relies on a floor offset of 64 and turns the lowest key, -4, into slot 0. For y
        // 20 the key is floor(-44 / 16) = -3, which gives slot 1 and local_y 4.
        const auto local_y = static_cast<std::uint32_t>(y - (key + 4) * 16);
        for (std::int64_t z = z_first; z <= z_last; ++z) {
            const auto row = static_cast<std::uint64_t>(y * size.z + z);
            if (!schem::decode_row_entries(reader, row_index, block_data_bytes, row,
                                           static_cast<std::uint64_t>(x_first), static_cast<std::uint64_t>(x_last),
                                           palette_max_index, entries.data()))
                return make_error("Schem palette BlockData 行读取失败");
            const auto local_z = static_cast<std::uint32_t>(z - z_first);
            // Column by column, so each column's request and slot are found once per row.
            for (std::int64_t column_x = x_first; column_x <= x_last; column_x += 16) {
                // x_first is a multiple of 16, so steps of 16 stay on chunk borders and a plain
                // division finds the chunk.
                const int request = request_of_x[static_cast<std::size_t>(column_x / 16 - min_x)];
                if (request < 0) continue;
                auto& slot = slots[static_cast<std::size_t>(request)][static_cast<std::size_t>(key + 4)];
                // Null until the subchunk exists; a slot filled by an earlier row is picked up
                // again here.
                std::uint16_t* target = slot ? slot->indices.data() : nullptr;
                const std::int64_t column_last = std::min(x_last, column_x + 15);
                for (std::int64_t x = column_x; x <= column_last; ++x) {
                    const std::uint32_t index = entries[static_cast<std::size_t>(x - x_first)];
                    // Air cells can be skipped because a slot starts out filled with the air
                    // index. A subchunk with nothing but air never gets a slot.
                    if (air_flags[index] != 0) continue;
                    if (target == nullptr) {
                        slot.emplace();
                        slot->y = static_cast<std::int32_t>(key);
                        slot->shared_palette = shared_palette;
                        slot->indices.assign(kSubChunkVolume, air_palette_index);
                        target = slot->indices.data();
                    }
                    // The cast loses nothing, as palettes with indices above 0xFFFF were refused
                    // at the start. x is never negative here, so % gives the cell within the
                    // chunk.
                    target[native_layer_index(static_cast<std::uint32_t>(x % 16), local_y, local_z)] =
                        static_cast<std::uint16_t>(index);
                }
            }
        }
    }
    std::vector<SubChunkPaletteData> filled;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        filled.clear();
        for (auto& slot : slots[i]) {
            // Slots are walked from the lowest up, so the visitor gets subchunks in rising y with
            // the all-air ones left out, and an empty span for a chunk of air. The list is reused
            // for the next chunk, so the span is valid only during the call.
            if (slot) filled.push_back(std::move(*slot));
            slot.reset();
        }
        Result<void> visited = visitor(positions[i], std::span<const SubChunkPaletteData>(filled));
        if (!visited.ok) return visited;
    }
    return make_ok();
}

// Suggests how many chunks to ask for at once: fewer for tall structures, and no more than lie
// along x. A height of 256 gives ny 16 and 0x6000000 / (24 * 8192) = 512; a width of 1000 has 63
// chunks, so the answer is 63.
std::size_t SchemStructure::preferred_chunk_batch() const {
    const auto chunks_of = [](std::int32_t extent) -> std::uint64_t {
        return extent <= 0 ? 0 : (static_cast<std::uint64_t>(extent) + 15) / 16;
    };
    const std::uint64_t ny = std::max<std::uint64_t>(1, chunks_of(effective_size.y));
    const std::uint64_t nx = std::max<std::uint64_t>(1, chunks_of(effective_size.x));
    const std::uint64_t by_memory = 0x6000000ull / ((ny + 8) << 13);
    // For very tall structures the division can reach 0, so the result is raised to at least one
    // chunk.
    return static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min(by_memory, nx)));
}

Result<std::size_t> SchemStructure::count_non_air_blocks() const {
    // A count already known is returned without touching the block data. A count made below is not
    // stored, so calling again reads the data again.
    if (non_air_count_valid) return make_value(static_cast<std::size_t>(non_air_count));
    // Air is looked up once for each palette entry instead of once for each block, as the loop
    // below runs over the full volume.
    std::vector<std::uint8_t> air_flags(palette_runtime_ids.size());
    for (std::size_t i = 0; i < air_flags.size(); ++i) air_flags[i] = palette_runtime_ids[i] == registry.air_runtime_id;
    std::uint64_t count = 0;
    const auto count_blocks = [&](schem::VarintSource& source) -> Result<void> {
        const bool decoded = source.read_values(volume, palette_max_index, [&](std::uint32_t value) {
            // A later Palette with indices past the dense table leaves the table short.
            const bool air = value < air_flags.size() ? air_flags[value] != 0 : is_air_index(value);
            count += air ? 0 : 1;
        });
        if (!decoded) return make_error(kBadIndexMessage);
        std::uint8_t extra = 0;
        // Exactly volume values must fill the data; one more byte after them means more blocks
        // than the size allows.
        if (source.read_byte(extra)) return make_error(kTooManyBlocksMessage);
        return make_ok();
    };
    Result<void> counted;
    // Deferred data was never spooled, so it is streamed from the source file; both ways go
    // through the same counting and checks.
    if (block_data_deferred) {
        counted = consume_deferred_block_data(source_path, id_, block_data_bytes,
                                              [&](schem::LimitedEncodedReader& payload) { return count_blocks(payload); });
    } else {
        schem::EncodedReader reader(spool_path);
        if (spool_path.empty() || !reader.good())
            return make_failure<std::size_t>("无法打开 Schem 临时 BlockData 文件");
        counted = count_blocks(reader);
    }
    if (!counted.ok) return forward_error<std::size_t>(counted);
    return make_value(static_cast<std::size_t>(count));
}

// Streams the block data to the callback without holding it in memory. Data that is still open is
// used first; otherwise the source is opened and decompressed again from its beginning, and the
// tags are walked until the array turns up.
Result<void> SchemStructure::replay_block_data(const std::filesystem::path& source, StructureId layout,
                                               std::uint64_t expected_length,
                                               const DeferredBlockDataCallback& callback) const {
    if (std::optional<Result<void>> consumed = consume_open_block_data(callback)) return std::move(*consumed);
    std::ifstream file(source, std::ios::binary);
    if (!file) return make_error("无法重新打开 Schem 文件: " + platform::utf8_path_text(source));
    return result_of_throwing("Schem 直接流式解压失败: ", [&] {
        zlib::izlibstream in(file, schem::file_read_buffer_bytes(source));
        nbt::io::stream_reader reader(in, endian::big);
        if (reader.read_type(true) != tag_type::Compound) return make_error("Schem 根标签不是 Compound");
        const std::string root_name = reader.read_string();
        // One walk object serves the whole file, so its found flag also catches a second block
        // array in another Schematic compound.
        ReplayWalk walk{reader, layout, expected_length, callback};
        // The document is either the root itself, named Schematic, or a child of that name under
        // an unnamed root. Other root names are refused.
        if (root_name == "Schematic") {
            Result<void> walked = walk.walk(false);
            if (!walked.ok) return walked;
        } else if (!root_name.empty()) {
            return make_error("Schem 根标签缺少 Schematic 文档");
        } else {
            for (;;) {
                const tag_type type = reader.read_type(true);
                if (type == tag_type::End) break;
                const std::string child = reader.read_string();
                if (type != tag_type::Compound || child != "Schematic") {
                    schem::skip_nbt_payload(reader, type, 0);
                    continue;
                }
                Result<void> walked = walk.walk(false);
                if (!walked.ok) return walked;
            }
        }
        // The flag is set only after the callback has consumed the full array, so a file without a
        // matching array ends here as an error, not as an empty success.
        if (!walk.found) return make_error("Schem 流式写入时未找到 BlockData");
        return make_ok();
    });
}

}  // namespace korvel
