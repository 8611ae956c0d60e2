/*
 * Reads a compressed NBT block dump with one id byte and one data byte per cell, answers chunk and
 * block entity queries from it, and writes a structure given through IStructure back in that form.
 * Reading runs in a fixed order: the scan fills the arrays and block entities, the pair caches are
 * resolved from them, then the chest, piston and state steps add Bedrock entities through those
 * caches. Chunk queries draw on the same arrays and caches. Writing fetches the whole structure as
 * chunks, lets block entities override some pairs, and walks the cells twice, once per byte array.
 */
#include "formats/schem/schematic_structure.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "blocks/java_entity_state.hpp"
#include "blocks/state_text.hpp"
#include "core/int32_range.hpp"
#include "core/map_entry_bytes.hpp"
#include "core/options.hpp"
#include "core/output_progress.hpp"
#include "formats/common/block_entities_by_chunk.hpp"
#include "formats/common/id_error.hpp"
#include "formats/common/chunk_block_at.hpp"
#include "formats/common/java_entity_overrides.hpp"
#include "formats/common/whole_structure_chunks.hpp"
#include "formats/schem/nbt_integer_tag.hpp"
#include "formats/schem/schem_block_entities.hpp"
#include "formats/schem/schematic_chest_pairs.hpp"
#include "formats/schem/schematic_nbt_scanner.hpp"
#include "formats/schem/schematic_piston_arms.hpp"
#include "formats/schem/schematic_tile_entities.hpp"
#include "nbt/io/izlibstream.hpp"
#include "nbt/io/ozlibstream.hpp"
#include "nbt/io/stream_writer.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {

using nbt::tag_type;

namespace {

// Zero is left for a pair not looked up yet, the value resolve_pairs fills the table with, so none
// of these may be 0.
constexpr std::uint8_t kPairResolved = 1;
constexpr std::uint8_t kPairUnmapped = 2;
constexpr std::uint8_t kPairVariesByCell = 3;

}  // namespace

// Holds the registry by reference, so the registry has to outlive the structure.
SchematicStructure::SchematicStructure(RuntimeRegistry& registry_ref) : registry(registry_ref) {}

Result<void> SchematicStructure::read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return make_error("无法打开 Schematic 文件: " + platform::narrow_path_text(path));
    // The steps inside may throw, std::length_error past the budget among them, so they run under
    // result_of_throwing rather than bare.
    return result_of_throwing("解析 Schematic 失败: ", [&] {
        zlib::izlibstream in(file, 32768);
        Result<void> scanned = scan_document(in);
        if (!scanned.ok) return scanned;
        // An entity outside the blocks would land on a block of the world around them.
        std::erase_if(block_entities,
                      [&](const BlockEntity& entity) { return !schem::inside_blocks(entity.position, extent.base_size); });
        // The three steps below ask for runtime ids through pair_runtime_id, which indexes the
        // caches built here, so this has to come before them.
        resolve_pairs();
        pair_chests();
        // The arms first: the data's extension is what the later step keeps.
        give_piston_arms();
        give_state_entities();
        // A new read drops an offset set earlier. The size is published only here, so the steps
        // above work with base_size and a failed scan leaves the old size in place.
        extent.offset = BlockPos{};
        extent.size = extent.base_size;
        return make_ok();
    });
}

// Walks the root's children once, in whatever order the file has them. An array may arrive before
// the size is known, so lengths are compared with the size in check_document and not here.
Result<void> SchematicStructure::scan_document(std::istream& in) {
    SchematicNbtScanner scanner(in, soft_memory_budget);
    nbt::io::stream_reader& reader = scanner.reader();
    if (reader.read_type() != tag_type::Compound || reader.read_string() != "Schematic")
        return make_error("Schematic 根标签名称不是 Schematic");
    // Cleared only past the root check, so a file with another root leaves the earlier contents
    // alone.
    extent.base_size = Size{};
    blocks.clear();
    data.clear();
    block_entities.clear();
    bool seen_width = false, seen_height = false, seen_length = false, seen_blocks = false, seen_data = false;
    bool seen_tile_entities = false;
    bool blocks_read = false, data_read = false;
    // What Blocks, Data and the block entities read so far left of the budget.
    std::uint64_t arrays_budget = soft_memory_budget;
    // Only the first child of each name counts; a first one of another type leaves its field unset.
    bool size_out_of_range = false;
    // A value outside int32 sets the flag that ends the scan. A first tag that is no integer
    // leaves the axis at 0, which check_document turns down.
    const auto take_integer = [&](bool& seen, tag_type type, std::int32_t& axis) {
        const bool first = !seen;
        seen = true;
        if (!first || !schem::is_integer_tag(type)) return scanner.skip_payload(type);
        const std::optional<std::int32_t> value = schem::read_integer_tag(reader, type);
        size_out_of_range = size_out_of_range || !value;
        axis = value.value_or(0);
    };
    const auto take_array = [&](bool& seen, bool& read, tag_type type, std::vector<std::uint8_t>& target) {
        const bool first = !seen;
        seen = true;
        if (first && type == tag_type::Byte_Array) {
            // The array may take what is left of the budget and is then charged to it. With a
            // budget of 1000, 400 bytes of Blocks leave 600 for Data and the tile entities,
            // whichever comes next.
            scanner.read_byte_array(target, arrays_budget);
            arrays_budget -= target.size();
            // Kept apart from `seen`: a Blocks tag of the wrong type counts as seen but not as
            // read, so a later proper array is skipped and check_document reports it missing.
            read = true;
        } else {
            scanner.skip_payload(type);
        }
    };
    const auto take_tile_entities = [&](tag_type type) {
        const bool first = !seen_tile_entities;
        seen_tile_entities = true;
        if (!first || type != tag_type::List) return scanner.skip_payload(type);
        // Lowers arrays_budget by what the kept entities hold, so an array that follows them in
        // the file gets the smaller rest.
        block_entities = read_schematic_tile_entities(scanner, arrays_budget);
    };
    for (tag_type type = reader.read_type(true); type != tag_type::End; type = reader.read_type(true)) {
        const std::string name = reader.read_string();
        if (name == "Width") {
            take_integer(seen_width, type, extent.base_size.x);
        } else if (name == "Height") {
            take_integer(seen_height, type, extent.base_size.y);
        } else if (name == "Length") {
            take_integer(seen_length, type, extent.base_size.z);
        } else if (name == "Blocks") {
            take_array(seen_blocks, blocks_read, type, blocks);
        } else if (name == "Data") {
            take_array(seen_data, data_read, type, data);
        } else if (name == "TileEntities") {
            take_tile_entities(type);
        } else {
            // The payload of an unknown tag still has to be consumed, or its bytes would be taken
            // for the next tag.
            scanner.skip_payload(type);
        }
        if (size_out_of_range) return make_error("Schematic 尺寸整数超出 int32 范围");
    }
    return check_document(blocks_read, data_read);
}

Result<void> SchematicStructure::check_document(bool blocks_read, bool data_read) const {
    const Size& base = extent.base_size;
    // Checked before the volume is taken, so the cast to unsigned below meets no negative product.
    // An axis the file did not give is still 0 and fails here too.
    if (base.x < 1 || base.y < 1 || base.z < 1) return make_error("Schematic 尺寸无效");
    if (!blocks_read || !data_read) return make_error("Schematic 缺少 Blocks 或 Data 字节数组");
    const auto volume = static_cast<std::uint64_t>(saturating_volume(base));
    if (blocks.size() != volume || data.size() != volume) return make_error("Schematic Blocks/Data 长度与尺寸不一致");
    // Pair 0:0 serves as the probe for loaded mappings; reported here, the cause is clearer than
    // the missing id a chunk query would name.
    if (!registry.find_schematic_runtime_id(0, 0))
        return make_error("尚未加载 assets/block_mappings_v1.json 中的 Schematic 映射");
    return make_ok();
}

// Looks up each distinct pair once, so a file of millions of cells asks the registry at most 65536
// times. An unmapped pair is recorded rather than refused, and becomes an error when a chunk query
// meets it.
void SchematicStructure::resolve_pairs() {
    runtime_id_cache.assign(kLegacyPairCount, 0);
    cache_state.assign(kLegacyPairCount, 0);
    cell_blocks.clear();
    blocks_read_as_air = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Block 35 with data 14 gives 35 * 256 + 14 = 8974; the largest pair, 255 with 255, gives
        // 65535. The other methods build the index the same way and must stay in step.
        const std::size_t pair = static_cast<std::size_t>(blocks[i]) * 256 + data[i];
        if (cache_state[pair] == 0) {
            const auto runtime_id = registry.find_schematic_runtime_id(blocks[i], data[i]);
            cache_state[pair] = runtime_id ? kPairResolved : kPairUnmapped;
            if (runtime_id) runtime_id_cache[pair] = *runtime_id;
        }
        // The resolved state is tested as well, because an unmapped pair's cache entry stays 0 and
        // could pass for a real id.
        const bool read_as_air = blocks[i] != 0 && cache_state[pair] == kPairResolved &&
                                 runtime_id_cache[pair] == registry.air_runtime_id;
        blocks_read_as_air += read_as_air ? 1 : 0;
    }
}

// A pair that varies by cell still answers with its own block, as the cells not listed in
// cell_blocks keep it.
std::optional<std::uint32_t> SchematicStructure::pair_runtime_id(std::size_t pair) const {
    if (cache_state[pair] != kPairResolved && cache_state[pair] != kPairVariesByCell) return std::nullopt;
    return runtime_id_cache[pair];
}

LegacyCells SchematicStructure::legacy_cells() const {
    // The lambda captures `this` and reads the caches when called, so the returned value must not
    // outlive the structure.
    return LegacyCells{extent.base_size, blocks, data, [this](std::size_t pair) { return pair_runtime_id(pair); }};
}

// Worked out anew before each step, since the step before may have added or grown entities. The
// list counts by capacity, as its unused slots take memory too.
std::uint64_t SchematicStructure::budget_left() const {
    std::uint64_t held = blocks.size() + data.size() + list_storage_bytes<BlockEntity>(block_entities.capacity());
    for (const BlockEntity& entity : block_entities) held += byte_storage_bytes(entity.nbt);
    // Clamped so the unsigned subtraction cannot wrap: 70 bytes held against a budget of 64 leave
    // 0, not a huge allowance.
    return soft_memory_budget - std::min(held, soft_memory_budget);
}

void SchematicStructure::pair_chests() {
    std::uint64_t budget = budget_left();
    pair_legacy_chests(legacy_cells(), registry, block_entities, budget);
}

void SchematicStructure::give_piston_arms() {
    std::uint64_t budget = budget_left();
    give_legacy_piston_arms(legacy_cells(), registry, block_entities, budget);
}

void SchematicStructure::give_state_entities() {
    std::uint64_t budget = budget_left();
    cell_blocks = give_legacy_state_entities(legacy_cells(), registry, block_entities, budget);
    // One listed cell is enough to mark its pair, which tells cell_runtime_id to look in the map
    // for the cells sharing that pair.
    for (const auto& [cell, runtime_id] : cell_blocks) cache_state[std::size_t{blocks[cell]} * 256 + data[cell]] = kPairVariesByCell;
}

std::optional<std::uint32_t> SchematicStructure::cell_runtime_id(std::size_t cell) const {
    const std::size_t pair = std::size_t{blocks[cell]} * 256 + data[cell];
    // Cells of unmarked pairs skip the hash lookup. A cell of a marked pair that is not in the map
    // falls through to the pair's own block.
    if (cache_state[pair] == kPairVariesByCell) {
        if (const auto found = cell_blocks.find(cell); found != cell_blocks.end()) return found->second;
    }
    return pair_runtime_id(pair);
}

Result<ChunkDataMap> SchematicStructure::get_chunks(std::span<const ChunkPos> positions) const {
    // The format holds one block per cell, so the second layer of a subchunk made here is air
    // throughout.
    return materialize_chunks(positions, true);
}

Result<ChunkDataMap> SchematicStructure::get_chunks_primary_layer(std::span<const ChunkPos> positions) const {
    return materialize_chunks(positions, false);
}

Result<ChunkDataMap> SchematicStructure::materialize_chunks(std::span<const ChunkPos> positions,
                                                            bool with_secondary) const {
    ChunkDataMap chunks;
    // try_emplace folds repeated positions into one chunk. A position outside the structure keeps
    // its empty entry, as the loop below skips it.
    for (const ChunkPos& pos : positions) chunks.try_emplace(pos);
    const Size& base = extent.base_size;
    const BlockPos& offset = extent.offset;
    const std::uint32_t air = registry.air_runtime_id;
    for (auto& [pos, chunk] : chunks) {
        // The chunk's low edge in structure coordinates, in 64 bits so the product cannot
        // overflow. With offset.x 5 and base.x 20, chunk 0 starts at -5 and takes cells 0 to 10 at
        // local x 5 to 15; chunk 1 starts at 11 and takes cells 11 to 19 at local x 0 to 8.
        const std::int64_t start_x = std::int64_t{pos.x} * 16 - offset.x;
        const std::int64_t start_z = std::int64_t{pos.z} * 16 - offset.z;
        const std::int64_t x0 = std::max<std::int64_t>(0, start_x), x1 = std::min<std::int64_t>(start_x + 15, base.x - 1);
        const std::int64_t z0 = std::max<std::int64_t>(0, start_z), z1 = std::min<std::int64_t>(start_z + 15, base.z - 1);
        if (x1 < x0 || z1 < z0) continue;
        for (std::int64_t j = 0; j < base.y; ++j) {
            const std::int64_t height = j + offset.y - kWorldFloorOffset;
            // Floor division keeps the height inside the subchunk when it is negative: -5 gives
            // key -1 and y_in -5 + 16 = 11, where truncation would give key 0 and a negative
            // remainder.
            const auto key = static_cast<std::int32_t>(floor_div16(height));
            const auto y_in = static_cast<std::uint32_t>(height - 16 * std::int64_t{key});
            for (std::int64_t k = z0; k <= z1; ++k) {
                for (std::int64_t i = x0; i <= x1; ++i) {
                    // Cells run x fastest, then z, then y. In a box of x 3, y 2, z 4 the cell (1,
                    // 1, 2) is (1 * 4 + 2) * 3 + 1 = 19.
                    const auto index = static_cast<std::size_t>((j * base.z + k) * base.x + i);
                    const std::optional<std::uint32_t> runtime_id = cell_runtime_id(index);
                    // Raised on meeting the cell, so an unmapped pair fails just the queries whose
                    // chunks contain it.
                    if (!runtime_id) {
                        return forward_error<ChunkDataMap>(
                            make_id_error("Schematic 方块映射缺失: id=" + std::to_string(blocks[index]) +
                                          ", data=" + std::to_string(data[index])));
                    }
                    // Skipped before the subchunk is made, so a subchunk absent from the result
                    // holds nothing but air.
                    if (*runtime_id == air) continue;
                    auto [slot, inserted] = chunk.subchunks.try_emplace(key);
                    if (inserted) {
                        // Air cells are not written one by one, so a new layer has to start as
                        // air. Without with_secondary the second layer is not filled here, and
                        // callers should read the first alone.
                        slot->second.layers[0].fill(air);
                        if (with_secondary) slot->second.layers[1].fill(air);
                    }
                    slot->second.layers[0][frame_layer_index(static_cast<std::uint32_t>(i - start_x), y_in,
                                                             static_cast<std::uint32_t>(k - start_z))] = *runtime_id;
                }
            }
        }
    }
    return make_value(std::move(chunks));
}

Result<BlockEntityMap> SchematicStructure::get_block_entities(std::span<const ChunkPos> positions) const {
    // Entities stay relative to the origin and the offset is applied per query, so set_offset need
    // not rewrite them.
    return make_value(block_entities_by_chunk(block_entities, extent.offset, positions));
}

std::uint64_t SchematicStructure::count_blocks_read_as_air() const { return blocks_read_as_air; }

Result<std::size_t> SchematicStructure::count_non_air_blocks() const {
    std::size_t count = 0;
    // Goes by the file's block byte, not the resolved block, so cells tallied in
    // blocks_read_as_air are included.
    for (const std::uint8_t block : blocks) count += block != 0 ? 1 : 0;
    return make_value(count);
}

namespace {

constexpr const char* kChunkWindowPastBudget = "Schematic writer 的 chunk 窗口超过 soft_memory_budget";
constexpr const char* kChunksFailed = "生成 Schematic chunks 失败: ";

Result<void> check_schematic_output(const Size& size, const ConversionOptions& options) {
    // The axes are written as Short tags and an array's length as a signed 32-bit integer. A box
    // of 2000 by 600 by 2000 passes the axis test, yet its 2,400,000,000 cells exceed
    // 2,147,483,647.
    const bool extents_fit = size.x >= 1 && size.y >= 1 && size.z >= 1 && size.x <= 32767 && size.y <= 32767 &&
                             size.z <= 32767;
    if (!extents_fit || saturating_volume(size) > kInt32Max)
        return make_error("Schematic 输出尺寸无效、超过 int16 或体积超过 int32");
    if (options.limits.soft_memory_budget < kMinimumWriterBudget)
        return make_error("Schematic writer soft_memory_budget 至少需要 64 KiB");
    // A limit of 0 means no limit. The writer fetches the chunks in one call and holds them
    // through both array passes, so the whole set counts.
    if (options.limits.max_in_flight_chunks != 0 &&
        whole_structure_chunk_count(size) > options.limits.max_in_flight_chunks)
        return make_error("Schematic writer 需要读取完整 chunk 集合，超过 max_in_flight_chunks");
    // One layer is counted because the writer asks for the primary layer alone. Passing this test
    // also keeps the allowance subtraction in write_schematic_file from wrapping.
    if (whole_structure_chunk_bytes(size, 1) > options.limits.soft_memory_budget) return make_error(kChunkWindowPastBudget);
    return make_ok();
}

// The (block, data) pair of each runtime id, looked up once per write; rows
// repeat ids, so the last answer is kept at hand. An id without a pair is air.
class SchematicPairLookup {
public:
    explicit SchematicPairLookup(const RuntimeRegistry& registry) : registry_(registry) {}

    // The block byte, counting the blocks written as air for want of an id.
    std::uint8_t block_of(std::uint32_t runtime_id) {
        const Entry& entry = entry_of(runtime_id);
        unnamed_blocks_ += entry.unnamed ? 1 : 0;
        return entry.pair.block;
    }
    // Leaves the count alone: the Data pass visits the cells that the Blocks pass has already
    // counted, and counting again would double the total.
    std::uint8_t data_of(std::uint32_t runtime_id) { return entry_of(runtime_id).pair.data; }
    std::uint64_t unnamed_blocks() const { return unnamed_blocks_; }

private:
    struct Entry {
        SchematicBlock pair;
        bool unnamed = false;
    };

    const Entry& entry_of(std::uint32_t runtime_id) {
        if (last_ != nullptr && last_id_ == runtime_id) return *last_;
        auto [slot, inserted] = entries_.try_emplace(runtime_id);
        if (inserted) {
            const std::optional<SchematicBlock> pair = registry_.find_schematic_block(runtime_id);
            // A missing pair becomes a default SchematicBlock. The runtime air id is exempt from
            // the mark, as writing air as air loses nothing.
            slot->second = Entry{pair.value_or(SchematicBlock{}), !pair && runtime_id != registry_.air_runtime_id};
        }
        last_id_ = runtime_id;
        last_ = &slot->second;  // map nodes stay where they are
        return *last_;
    }

    const RuntimeRegistry& registry_;
    std::unordered_map<std::uint32_t, Entry> entries_;
    std::uint32_t last_id_ = 0;
    const Entry* last_ = nullptr;
    std::uint64_t unnamed_blocks_ = 0;
};

// The pairs of the places whose block entity chose a Java state that a pair
// of its own holds (a piston's arm out, a shulker box's facing), met in walk
// order; every other place keeps its identifier's pair, as does one whose
// Java state has no pair (a chest's half, a bed's colour, a note's pitch).
class EntityChosenPairs {
public:
    // Pairs are resolved per state rather than per place, since places refer to states by index
    // and may share one. The places are held as a span, so `overrides` must outlive this object.
    EntityChosenPairs(const RuntimeRegistry& registry, const JavaEntityOverrides& overrides)
        : places_(overrides.places), left_(places_) {
        pairs_.reserve(overrides.states.size());
        for (const BlockState& state : overrides.states)
            pairs_.push_back(registry.find_schematic_block_of_java(java_state_text(state)));
    }

    // Back to the first place, for the next array.
    void restart() { left_ = places_; }

    // The chosen pair of `cell`, asked in walk order; empty for a place without one.
    std::optional<SchematicBlock> at(std::uint64_t cell) {
        // Just the front place is compared, so cells must be asked in ascending order. With places
        // at cells 4 and 9, asking for 4 uses up the first and 9 then finds the second; skipping 4
        // would leave it in front and hide 9.
        if (left_.empty() || left_.front().cell != cell) return std::nullopt;
        const std::optional<SchematicBlock> pair = pairs_[left_.front().state];
        // Used up even when its state has no pair; the empty answer sends the caller to the
        // identifier's pair.
        left_ = left_.subspan(1);
        return pair;
    }

private:
    std::vector<std::optional<SchematicBlock>> pairs_;  // by state
    // Must stay declared before left_, which the constructor initialises from it.
    const std::span<const JavaEntityOverride> places_;
    std::span<const JavaEntityOverride> left_;
};

// The blocks whose entity may choose their pair: a Java state an entity
// decides for them has a pair of its own. Any other keeps its identifier's.
std::vector<std::uint32_t> blocks_an_entity_may_pair(const RuntimeRegistry& registry) {
    std::vector<std::uint32_t> ids = registry.schematic_java_runtime_ids();
    std::erase_if(ids, [&](std::uint32_t id) { return !entity_may_decide_java_state(registry, id); });
    return ids;
}

// The document's byte arrays: block ids, then data values.
constexpr std::uint64_t kBlockArrays = 2;

// One byte array of the document, walked in file order (y, z, x) a row at a
// time, `byte_of` asked with each cell's index and block; each layer done is
// reported in cells.
template <class ByteOf>
void write_block_array(nbt::io::stream_writer& writer, std::string_view name, const Size& size,
                       const ChunkDataMap& chunks, std::uint32_t air, OutputProgress& progress, ByteOf&& byte_of) {
    const auto layer_cells = static_cast<std::uint64_t>(size.x) * static_cast<std::uint64_t>(size.z);
    writer.write_type(tag_type::Byte_Array);
    writer.write_string(name);
    writer.write_num(static_cast<std::int32_t>(saturating_volume(size)));
    std::vector<std::uint32_t> ids(static_cast<std::size_t>(size.x));
    std::vector<char> row(static_cast<std::size_t>(size.x));
    for (std::int32_t y = 0; y < size.y; ++y) {
        for (std::int32_t z = 0; z < size.z; ++z) {
            chunk_row_blocks(chunks, air, y, z, ids);
            // The index of the row's first cell: with x 10 and z 4, row z 3 of layer y 2 starts at
            // (2 * 4 + 3) * 10 = 110.
            const std::uint64_t line = (static_cast<std::uint64_t>(y) * size.z + z) * ids.size();
            // Asked once per cell in ascending index, which both EntityChosenPairs::at and the
            // count of unnamed blocks depend on.
            for (std::size_t x = 0; x < ids.size(); ++x) row[x] = static_cast<char>(byte_of(line + x, ids[x]));
            writer.get_ostr().write(row.data(), static_cast<std::streamsize>(row.size()));
        }
        // A structure of x 10, y 5, z 4 reports five steps of 40 cells per array, which reach the
        // total of 400 after both.
        progress.advance(layer_cells);
    }
}

// Returns the blocks written as air for want of an id.
std::uint64_t write_schematic_document(std::ostream& out, const Size& size, const ChunkDataMap& chunks,
                                       const JavaEntityOverrides& overrides, const RuntimeRegistry& registry,
                                       OutputProgress& progress) {
    zlib::ozlibstream gzip(out, 1, true, 32768);
    nbt::io::stream_writer writer(gzip);
    writer.write_type(tag_type::Compound);
    writer.write_string("Schematic");
    const std::pair<std::string_view, std::int32_t> extents[] = {{"Length", size.z}, {"Height", size.y}, {"Width", size.x}};
    for (const auto& [name, extent] : extents) {
        writer.write_type(tag_type::Short);
        writer.write_string(name);
        // The cast keeps the value because check_schematic_output has limited the axes to 32767.
        writer.write_num(static_cast<std::int16_t>(extent));
    }
    writer.write_type(tag_type::String);
    writer.write_string("Materials");
    writer.write_string("Alpha");
    SchematicPairLookup pairs(registry);
    EntityChosenPairs chosen(registry, overrides);
    const std::uint32_t air = registry.air_runtime_id;
    write_block_array(writer, "Blocks", size, chunks, air, progress, [&](std::uint64_t cell, std::uint32_t id) {
        const std::optional<SchematicBlock> pair = chosen.at(cell);
        return pair ? pair->block : pairs.block_of(id);
    });
    // The Blocks pass used up places as it met them. Without going back, the Data pass would miss
    // them and put the identifier's data value beside a block its entity chose.
    chosen.restart();
    write_block_array(writer, "Data", size, chunks, air, progress, [&](std::uint64_t cell, std::uint32_t id) {
        const std::optional<SchematicBlock> pair = chosen.at(cell);
        return pair ? pair->data : pairs.data_of(id);
    });
    writer.write_type(tag_type::End);
    // Closed before the caller commits, so the compressor's remaining bytes and the gzip trailer
    // reach the output first.
    gzip.close();
    return pairs.unnamed_blocks();
}

Result<void> write_schematic_file(const IStructure& structure, RuntimeRegistry& registry,
                                  const std::filesystem::path& path, const ConversionOptions& options) {
    const Size size = structure.size();
    Result<void> allowed = check_schematic_output(size, options);
    if (!allowed.ok) return allowed;
    const std::vector<ChunkPos> positions = whole_structure_chunk_positions(size);
    Result<ChunkDataMap> chunks = structure.get_chunks_primary_layer(positions);
    if (!chunks.ok) return forward_error<void>(chunks, kChunksFailed);
    // What the budget leaves past the chunks is the entities' share.
    const OverrideAllowance allowance{options.limits.soft_memory_budget - whole_structure_chunk_bytes(size, 1),
                                      kChunkWindowPastBudget, kChunksFailed};
    // Every place its entity decides: a pair may hold what the identifier's pair does not (a box facing up).
    // Only the places whose entity may choose their pair are asked for.
    const WantedEntityBlocks wanted(blocks_an_entity_may_pair(registry));
    Result<JavaEntityOverrides> overrides = java_entity_overrides(positions, chunks.value, structure, registry,
                                                                  allowance, EntityStateChoice::decided, &wanted);
    if (!overrides.ok) return forward_error<void>(overrides);
    // Opened after the chunks and overrides are in hand, so a failure to fetch them returns before
    // there is any output.
    platform::AtomicOutputFile output(path);
    if (!output.is_open()) return make_error("无法创建 Schematic: " + output.failure());
    OutputProgress progress(options.callbacks, kBlockArrays * static_cast<std::uint64_t>(saturating_volume(size)));
    const std::uint64_t unnamed =
        write_schematic_document(output.stream(), size, chunks.value, overrides.value, registry, progress);
    if (Result<void> committed = output.commit(); !committed.ok) {
        return make_error("写入 Schematic 失败: " + committed.error);
    }
    // Reported after the commit, so a write that failed to commit gives no count.
    if (unnamed != 0 && options.callbacks.on_unnamed_blocks) options.callbacks.on_unnamed_blocks(unnamed);
    return make_ok();
}

}  // namespace

Result<void> write_schematic(const IStructure& structure, RuntimeRegistry& registry, const std::filesystem::path& path,
                             const ConversionOptions& options) {
    return result_of_throwing("序列化 Schematic 失败: ",
                              [&] { return write_schematic_file(structure, registry, path, options); });
}

}  // namespace korvel
