/*
 * Writes a structure as one little-endian MCStructure document. The size and budget limits are
 * checked first, then the whole chunk set and its block entities are fetched and held, and only
 * then is the output opened, filled and committed. The block indices are streamed straight from
 * the chunks, and the palette grows as they are written, which is why it follows them in the
 * document. The memory budget is passed down the same path: what the chunks leave bounds the block
 * entities, and what both leave bounds the trees built from them.
 */
#include "formats/nbt_structures/mcstructure_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "blocks/decimal_conversion.hpp"
#include "core/options.hpp"
#include "core/output_progress.hpp"
#include "formats/common/chunk_block_at.hpp"
#include "formats/common/held_block_entities.hpp"
#include "formats/common/whole_structure_chunks.hpp"
#include "formats/nbt_structures/mcstructure_block_positions.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/tag_compound.hpp"
#include "nbt/tag_list.hpp"
#include "platform/files.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {
namespace {

using nbt::tag_type;

constexpr std::size_t kValuesPerPiece = 16384;
// Block layers of the file: the blocks, and what stands in them (water).
constexpr std::size_t kWrittenLayers = 2;
// The index of a cell with no block.
constexpr std::int32_t kNoBlockIndex = -1;
constexpr const char* kWindowPastBudget = "MCStructure writer 的 chunk 窗口超过 soft_memory_budget";
// What an entity adds once keyed: its entry, and half an entry in the sort's buffer.
constexpr std::uint64_t kKeyedEntryBytes = sizeof(KeyedBlockEntity) + sizeof(KeyedBlockEntity) / 2;

Result<void> check_mcstructure_output(const Size& size, const ConversionOptions& options) {
    // The length of an index list is written as an int32, so the volume has to fit one: 2048 x
    // 1024 x 1024 is 2147483648, one too many, and is refused. The sides are tested first, so the
    // volume is taken of positive sizes only.
    if (size.x < 1 || size.y < 1 || size.z < 1 || saturating_volume(size) > std::numeric_limits<std::int32_t>::max())
        return make_error("MCStructure 输出尺寸无效或体积超过 int32");
    if (options.limits.soft_memory_budget < kMinimumWriterBudget)
        return make_error("MCStructure writer soft_memory_budget 至少需要 64 KiB");
    // Zero means no limit on the number of chunks.
    if (options.limits.max_in_flight_chunks != 0 &&
        whole_structure_chunk_count(size) > options.limits.max_in_flight_chunks)
        return make_error("MCStructure writer 需要读取完整 chunk 集合，超过 max_in_flight_chunks");
    // Passing this check is also what keeps the subtraction in entity_allowance from wrapping
    // below zero.
    if (whole_structure_chunk_bytes(size, 2) > options.limits.soft_memory_budget)
        return make_error(kWindowPastBudget);
    return make_ok();
}

// Palette indices in order of first use, air first.
class WriterPalette {
public:
    // Registering air here gives it index 0 before a cell is looked at.
    explicit WriterPalette(const RuntimeRegistry& registry) : registry_(registry) { index_of(registry.air_runtime_id); }

    std::int32_t index_of(std::uint32_t runtime_id) {
        // Runs of the same block skip the map lookup. The test for an empty list matters for the
        // very first call: last_runtime_id_ starts at 0, so an air id of 0 would otherwise return
        // index 0 without adding its state.
        if (runtime_id == last_runtime_id_ && !states_.empty()) return last_index_;
        // The new index is the list's size before the push, so map and list have to grow together.
        // The ids air, stone, air give 0, 1, 0 and two states.
        auto [slot, inserted] = indices_.try_emplace(runtime_id, static_cast<std::int32_t>(states_.size()));
        if (inserted) states_.push_back(state_of(runtime_id));
        last_runtime_id_ = runtime_id;
        last_index_ = slot->second;
        return last_index_;
    }

    const std::vector<BlockState>& states() const { return states_; }

private:
    BlockState state_of(std::uint32_t runtime_id) const {
        if (auto state = registry_.find_block_state(runtime_id)) return std::move(*state);
        if (runtime_id == registry_.air_runtime_id) return BlockState{"minecraft:air", {}, 0};
        // Ids the registry cannot resolve still get an entry each, since the map is keyed by
        // runtime id; several entries may therefore carry this same name.
        return BlockState{"minecraft:unknown", {}, 0};
    }

    const RuntimeRegistry& registry_;
    std::unordered_map<std::uint32_t, std::int32_t> indices_;
    std::vector<BlockState> states_;
    std::uint32_t last_runtime_id_ = 0;
    std::int32_t last_index_ = 0;
};

// A property as the tag of its type, parsed as the standard library parses
// (a byte 300 keeps its low 8 bits, 44); text that does not parse throws.
void put_property(nbt::tag_compound& states, const BlockStateProperty& property) {
    switch (property.type) {
        case BlockStatePropertyType::byte_value:
            states.put(property.name, static_cast<std::int8_t>(convert_int32_decimal(property.value, "stoi")));
            return;
        case BlockStatePropertyType::short_value:
            states.put(property.name, static_cast<std::int16_t>(convert_int32_decimal(property.value, "stoi")));
            return;
        case BlockStatePropertyType::int_value:
            states.put(property.name, convert_int32_decimal(property.value, "stol"));
            return;
        case BlockStatePropertyType::long_value: states.put(property.name, convert_stoll(property.value)); return;
        case BlockStatePropertyType::string_value: states.put(property.name, property.value); return;
    }
}

// A property value that does not parse throws out of here and through write_document, so the
// commit in write_mcstructure_file is not reached.
nbt::tag_compound palette_entry(const BlockState& state) {
    nbt::tag_compound states;
    for (const BlockStateProperty& property : state.states) put_property(states, property);
    nbt::tag_compound entry;
    entry.put("name", state.name);
    entry.put("states", std::move(states));
    entry.put("version", state.version);
    return entry;
}

// A named list is its type, its name, the element type, an int32 count and then the bare values;
// the reader needs them in exactly this order.
void write_int_list(nbt::io::stream_writer& writer, std::string_view name, const std::array<std::int32_t, 3>& values) {
    writer.write_type(tag_type::List);
    writer.write_string(name);
    writer.write_type(tag_type::Int);
    writer.write_num(static_cast<std::int32_t>(values.size()));
    for (const std::int32_t value : values) writer.write_num(value);
}

// The index of a cell: -1 where the source has no block (a structure void)
// and where the second layer holds nothing.
std::int32_t written_index(std::uint32_t runtime_id, std::size_t layer, const RuntimeRegistry& registry,
                           WriterPalette& palette) {
    // Tested before the palette is asked, so the kept-cell marker never becomes a palette entry.
    // Air differs by layer: index 0 in the first, -1 in the second.
    if (runtime_id == kKeptCellId) return kNoBlockIndex;
    if (layer == 1 && runtime_id == registry.air_runtime_id) return kNoBlockIndex;
    return palette.index_of(runtime_id);
}

// One list of block indices, x outermost, then y, z fastest, streamed in pieces;
// each x slab done is reported in cells.
void write_layer(std::ostream& out, const Size& size, std::size_t layer, const ChunkDataMap& chunks,
                 const RuntimeRegistry& registry, WriterPalette& palette, OutputProgress& progress) {
    const auto slab_cells = static_cast<std::uint64_t>(size.y) * static_cast<std::uint64_t>(size.z);
    std::vector<char> piece;
    // Room for 16384 indices of 4 bytes, 64 KiB. The piece is flushed when it reaches its
    // capacity, and clearing it lets the same buffer serve the next piece.
    piece.reserve(kValuesPerPiece * 4);
    const auto flush = [&] {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        piece.clear();
    };
    for (std::int32_t x = 0; x < size.x; ++x) {
        for (std::int32_t y = 0; y < size.y; ++y) {
            for (std::int32_t z = 0; z < size.z; ++z) {
                const std::uint32_t runtime_id = chunk_layer_block_at(chunks, registry, x, y, z, layer);
                const std::int32_t index = written_index(runtime_id, layer, registry, palette);
                char bytes[4];
                // The bytes are laid out little-endian on any host: index 258 becomes 02 01 00 00.
                endian::to_bytes(index, endian::little, bytes);
                piece.insert(piece.end(), bytes, bytes + 4);
                if (piece.size() == piece.capacity()) flush();
            }
        }
        progress.advance(slab_cells);
    }
    // Writes the remainder that did not fill a piece; if the last cell filled one exactly, this
    // writes zero bytes.
    flush();
}

// The block entities in the order they are written, and the part of the
// budget left for their trees once the chunks and the entities' bytes are held.
struct WrittenBlockEntities {
    std::vector<KeyedBlockEntity> keyed;
    std::uint64_t spare_budget = 0;
};

// What the budget leaves past the chunks for the block entities.
std::uint64_t entity_allowance(const Size& size, const ConversionOptions& options) {
    // Requires a size that check_mcstructure_output has accepted, as the chunk bytes are then no
    // larger than the budget.
    return options.limits.soft_memory_budget - whole_structure_chunk_bytes(size, kWrittenLayers);
}

// The whole chunk set is held with its block entities: both count against the
// budget, and a set past it is refused as its window is.
Result<WrittenBlockEntities> written_block_entities(const BlockEntityMap& entities, const Size& size,
                                                    const ConversionOptions& options) {
    WrittenBlockEntities written{block_entities_in_key_order(entities, size), 0};
    // With a budget of 100, chunks of 60 and entities of 30, 90 are held and 10 are left for the
    // trees; entities of 50 would make 110 and be refused.
    const std::uint64_t held =
        whole_structure_chunk_bytes(size, kWrittenLayers) + held_block_entity_bytes(entities, written.keyed.size());
    if (held > options.limits.soft_memory_budget) return make_failure<WrittenBlockEntities>(kWindowPastBudget);
    written.spare_budget = options.limits.soft_memory_budget - held;
    return make_value(std::move(written));
}

void write_document(std::ostream& out, const Size& size, const ChunkDataMap& chunks,
                    const WrittenBlockEntities& entities, const RuntimeRegistry& registry, OutputProgress& progress) {
    // The writer and write_layer share one stream: the writer puts out a list's header and
    // write_layer the raw values after it, so the calls must stay in document order.
    nbt::io::stream_writer writer(out, endian::little);
    writer.write_type(tag_type::Compound);
    writer.write_string("");
    writer.write_type(tag_type::Int);
    writer.write_string("format_version");
    writer.write_num(std::int32_t{1});
    write_int_list(writer, "size", {size.x, size.y, size.z});
    write_int_list(writer, "structure_world_origin", {0, 0, 0});
    writer.write_type(tag_type::Compound);
    writer.write_string("structure");
    writer.write_type(tag_type::List);
    writer.write_string("block_indices");
    // The elements of this outer list are lists themselves and have no names, so each layer below
    // starts directly with its element type and length.
    writer.write_type(tag_type::List);
    writer.write_num(static_cast<std::int32_t>(kWrittenLayers));
    // One palette serves both layers. It is complete only after the loop, so its states must not
    // be written earlier.
    WriterPalette palette(registry);
    for (std::size_t layer = 0; layer < kWrittenLayers; ++layer) {
        writer.write_type(tag_type::Int);
        // The count promises exactly as many values as write_layer puts out, one per cell, air and
        // empty cells included. The cast cannot lose bits because larger volumes were refused.
        writer.write_num(static_cast<std::int32_t>(saturating_volume(size)));
        write_layer(out, size, layer, chunks, registry, palette, progress);
    }
    writer.write_type(tag_type::List);
    writer.write_string("entities");
    // An empty list still states its element type and a count of zero.
    writer.write_type(tag_type::Compound);
    writer.write_num(std::int32_t{0});
    nbt::tag_list block_palette(tag_type::Compound);
    for (const BlockState& state : palette.states()) block_palette.push_back(palette_entry(state));
    // palette {default {block_palette, block_position_data}}, written member by
    // member so that only one block entity's tree is held at a time.
    writer.write_type(tag_type::Compound);
    writer.write_string("palette");
    writer.write_type(tag_type::Compound);
    writer.write_string("default");
    writer.write_tag("block_palette", block_palette);
    // Gets only the budget left after the chunks and the entities' bytes, since those are still
    // held while the trees are built.
    write_block_position_data(writer, entities.keyed, size, entities.spare_budget);
    // The ends of default, palette, structure and the root.
    writer.write_type(tag_type::End);
    writer.write_type(tag_type::End);
    writer.write_type(tag_type::End);
    writer.write_type(tag_type::End);
}

Result<void> write_mcstructure_file(const IStructure& structure, RuntimeRegistry& registry,
                                    const std::filesystem::path& path, const ConversionOptions& options) {
    const Size size = structure.size();
    Result<void> allowed = check_mcstructure_output(size, options);
    if (!allowed.ok) return allowed;
    const std::vector<ChunkPos> positions = whole_structure_chunk_positions(size);
    // Fetched in one call and kept until the document is written: the cells are written in x, y, z
    // order across chunk borders, and the second layer walks the set again.
    Result<ChunkDataMap> chunks = structure.get_chunks(positions);
    if (!chunks.ok) return forward_error<void>(chunks, "生成 MCStructure chunks 失败: ");
    const EntityAllowance allowance{entity_allowance(size, options), kKeyedEntryBytes, kWindowPastBudget,
                                    "生成 MCStructure NBT 失败: "};
    Result<BlockEntityMap> entities = block_entities_within(structure, size, positions, allowance);
    if (!entities.ok) return forward_error<void>(entities);
    Result<WrittenBlockEntities> written = written_block_entities(entities.value, size, options);
    if (!written.ok) return forward_error<void>(written);
    // Opened only after the source has delivered its chunks and entities, so a failure there
    // returns before the output is created.
    platform::AtomicOutputFile output(path);
    if (!output.is_open()) return make_error("无法创建 MCStructure: " + output.failure());
    // The total counts each cell once per layer, matching the slabs write_layer reports: a 2x3x4
    // structure totals 48, reached in four steps of 12.
    OutputProgress progress(options.callbacks, kWrittenLayers * static_cast<std::uint64_t>(saturating_volume(size)));
    write_document(output.stream(), size, chunks.value, written.value, registry, progress);
    if (Result<void> committed = output.commit(); !committed.ok) {
        return make_error("写入 MCStructure 失败: " + committed.error);
    }
    return make_ok();
}

}  // namespace

Result<void> write_mcstructure(const IStructure& structure, RuntimeRegistry& registry,
                               const std::filesystem::path& path, const ConversionOptions& options) {
    // Exceptions from parsing or writing are turned into a failed result here, so callers have one
    // way of learning about errors.
    return result_of_throwing("序列化 MCStructure 失败: ",
                              [&] { return write_mcstructure_file(structure, registry, path, options); });
}

}  // namespace korvel
