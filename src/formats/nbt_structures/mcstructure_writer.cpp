#include "formats/nbt_structures/mcstructure_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "blocks/decimal_conversion.hpp"
#include "core/options.hpp"
#include "core/output_progress.hpp"
#include "formats/common/chunk_block_at.hpp"
#include "formats/common/whole_structure_chunks.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/tag_compound.hpp"
#include "nbt/tag_list.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"
#include "world_storage/block_entity_placement.hpp"

namespace korvel {
namespace {

using nbt::tag_type;

constexpr std::size_t kValuesPerPiece = 16384;
// Block layers of the file: the blocks, and what stands in them (water).
constexpr std::size_t kWrittenLayers = 2;

Result<void> check_mcstructure_output(const Size& size, const ConversionOptions& options) {
    if (size.x < 1 || size.y < 1 || size.z < 1 || saturating_volume(size) > std::numeric_limits<std::int32_t>::max())
        return make_error("MCStructure 输出尺寸无效或体积超过 int32");
    if (options.limits.soft_memory_budget < kMinimumWriterBudget)
        return make_error("MCStructure writer soft_memory_budget 至少需要 64 KiB");
    if (options.limits.max_in_flight_chunks != 0 &&
        whole_structure_chunk_count(size) > options.limits.max_in_flight_chunks)
        return make_error("MCStructure writer 需要读取完整 chunk 集合，超过 max_in_flight_chunks");
    if (whole_structure_chunk_bytes(size, 2) > options.limits.soft_memory_budget)
        return make_error("MCStructure writer 的 chunk 窗口超过 soft_memory_budget");
    return make_ok();
}

// Palette indices in order of first use, air first.
class WriterPalette {
public:
    explicit WriterPalette(const RuntimeRegistry& registry) : registry_(registry) { index_of(registry.air_runtime_id); }

    std::int32_t index_of(std::uint32_t runtime_id) {
        if (runtime_id == last_runtime_id_ && !states_.empty()) return last_index_;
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

nbt::tag_compound palette_entry(const BlockState& state) {
    nbt::tag_compound states;
    for (const BlockStateProperty& property : state.states) put_property(states, property);
    nbt::tag_compound entry;
    entry.put("name", state.name);
    entry.put("states", std::move(states));
    entry.put("version", state.version);
    return entry;
}

std::unique_ptr<nbt::tag_compound> parse_block_entity(const std::vector<std::uint8_t>& bytes) {
    std::istringstream input(std::string(bytes.begin(), bytes.end()), std::ios::binary);
    return nbt::io::stream_reader(input, endian::little).read_compound().second;
}

// Block entities in Bedrock form keyed by block index, their x, y, z now
// structure positions; those outside the structure, without NBT or without a
// Bedrock form are dropped.
nbt::tag_compound block_position_data(const BlockEntityMap& entities, const Size& size) {
    nbt::tag_compound data;
    for (const auto& [chunk, list] : entities) {
        for (const BlockEntity& entity : list) {
            const std::int64_t x = std::int64_t{chunk.x} * 16 + entity.position.x;
            const std::int64_t y = std::int64_t{entity.position.y} + kWorldFloorOffset;
            const std::int64_t z = std::int64_t{chunk.z} * 16 + entity.position.z;
            if (x < 0 || x >= size.x || y < 0 || y >= size.y || z < 0 || z >= size.z || entity.nbt.empty()) continue;
            const BlockPos at{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)};
            std::optional<nbt::tag_compound> compound = placed_block_entity(std::move(*parse_block_entity(entity.nbt)), at);
            if (!compound) continue;
            compound->put("x", at.x);
            compound->put("y", at.y);
            compound->put("z", at.z);
            nbt::tag_compound holder;
            holder.put("block_entity_data", std::move(*compound));
            data.put(std::to_string((x * size.y + y) * size.z + z), std::move(holder));
        }
    }
    return data;
}

void write_int_list(nbt::io::stream_writer& writer, std::string_view name, const std::array<std::int32_t, 3>& values) {
    writer.write_type(tag_type::List);
    writer.write_string(name);
    writer.write_type(tag_type::Int);
    writer.write_num(static_cast<std::int32_t>(values.size()));
    for (const std::int32_t value : values) writer.write_num(value);
}

// One list of block indices, x outermost, then y, z fastest, streamed in pieces;
// each x slab done is reported in cells.
void write_layer(std::ostream& out, const Size& size, std::size_t layer, const ChunkDataMap& chunks,
                 const RuntimeRegistry& registry, WriterPalette& palette, OutputProgress& progress) {
    const auto slab_cells = static_cast<std::uint64_t>(size.y) * static_cast<std::uint64_t>(size.z);
    std::vector<char> piece;
    piece.reserve(kValuesPerPiece * 4);
    const auto flush = [&] {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        piece.clear();
    };
    for (std::int32_t x = 0; x < size.x; ++x) {
        for (std::int32_t y = 0; y < size.y; ++y) {
            for (std::int32_t z = 0; z < size.z; ++z) {
                const std::uint32_t runtime_id = chunk_layer_block_at(chunks, registry, x, y, z, layer);
                const std::int32_t index =
                    layer == 1 && runtime_id == registry.air_runtime_id ? -1 : palette.index_of(runtime_id);
                char bytes[4];
                endian::to_bytes(index, endian::little, bytes);
                piece.insert(piece.end(), bytes, bytes + 4);
                if (piece.size() == piece.capacity()) flush();
            }
        }
        progress.advance(slab_cells);
    }
    flush();
}

void write_document(std::ostream& out, const Size& size, const ChunkDataMap& chunks, const BlockEntityMap& entities,
                    const RuntimeRegistry& registry, OutputProgress& progress) {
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
    writer.write_type(tag_type::List);
    writer.write_num(static_cast<std::int32_t>(kWrittenLayers));
    WriterPalette palette(registry);
    for (std::size_t layer = 0; layer < kWrittenLayers; ++layer) {
        writer.write_type(tag_type::Int);
        writer.write_num(static_cast<std::int32_t>(saturating_volume(size)));
        write_layer(out, size, layer, chunks, registry, palette, progress);
    }
    writer.write_type(tag_type::List);
    writer.write_string("entities");
    writer.write_type(tag_type::Compound);
    writer.write_num(std::int32_t{0});
    nbt::tag_list block_palette(tag_type::Compound);
    for (const BlockState& state : palette.states()) block_palette.push_back(palette_entry(state));
    nbt::tag_compound default_palette;
    default_palette.put("block_palette", std::move(block_palette));
    default_palette.put("block_position_data", block_position_data(entities, size));
    nbt::tag_compound palettes;
    palettes.put("default", std::move(default_palette));
    writer.write_tag("palette", palettes);
    writer.write_type(tag_type::End);
    writer.write_type(tag_type::End);
}

Result<void> write_mcstructure_file(const IStructure& structure, RuntimeRegistry& registry,
                                    const std::filesystem::path& path, const ConversionOptions& options) {
    const Size size = structure.size();
    Result<void> allowed = check_mcstructure_output(size, options);
    if (!allowed.ok) return allowed;
    const std::vector<ChunkPos> positions = whole_structure_chunk_positions(size);
    Result<ChunkDataMap> chunks = structure.get_chunks(positions);
    if (!chunks.ok) return forward_error<void>(chunks, "生成 MCStructure chunks 失败: ");
    Result<BlockEntityMap> entities = structure.get_block_entities(positions);
    if (!entities.ok) return forward_error<void>(entities, "生成 MCStructure NBT 失败: ");
    platform::AtomicOutputFile output(path);
    if (!output.is_open()) return make_error("无法创建 MCStructure: " + platform::narrow_path_text(path));
    OutputProgress progress(options.callbacks, kWrittenLayers * static_cast<std::uint64_t>(saturating_volume(size)));
    write_document(output.stream(), size, chunks.value, entities.value, registry, progress);
    if (!output.commit().ok) return make_error("写入 MCStructure 失败");
    return make_ok();
}

}  // namespace

Result<void> write_mcstructure(const IStructure& structure, RuntimeRegistry& registry,
                               const std::filesystem::path& path, const ConversionOptions& options) {
    return result_of_throwing("序列化 MCStructure 失败: ",
                              [&] { return write_mcstructure_file(structure, registry, path, options); });
}

}  // namespace korvel
