#include "formats/bdx/bdx_writer.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "blocks/state_text.hpp"
#include "formats/bdx/bdx_brotli_writer.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace korvel {
namespace {

constexpr std::uint64_t kMinimumBudget = 65536;
constexpr std::uint64_t kSubchunkEstimate = 32768;
constexpr std::uint64_t kMaxBatch = 32;
constexpr std::uint64_t kMaxInputChunk = 262144;
constexpr std::size_t kMaxPaletteEntries = 32768;
constexpr std::uint8_t kDefineConstant = 1;
constexpr std::uint8_t kPlaceByConstants = 5;
constexpr std::uint8_t kTerminate = 88;

struct PaletteEntry {
    std::uint16_t name_id = 0;
    std::uint16_t states_id = 0;
};

// Writes the commands of one block after another, keeping the decoder's cursor.
class BlockEmitter {
public:
    BlockEmitter(BdxBrotliWriter& writer, const RuntimeRegistry& registry) : out(writer), registry(registry) {}

    Result<void> emit_block(std::uint32_t runtime_id, BlockPos pos) {
        out.put_axis_delta(std::int64_t{pos.x} - cursor.x, 14, 15, 28, 20, 21);
        out.put_axis_delta(std::int64_t{pos.y} - cursor.y, 16, 17, 29, 22, 23);
        out.put_axis_delta(std::int64_t{pos.z} - cursor.z, 18, 19, 30, 24, 25);
        cursor = pos;
        auto entry = palette.find(runtime_id);
        if (entry == palette.end()) {
            if (palette.size() == kMaxPaletteEntries) {
                return make_error("BDX writer palette 超过 constant string uint16 范围");
            }
            entry = palette.emplace(runtime_id, define_state(runtime_id)).first;
        }
        out.put_u8(kPlaceByConstants);
        out.put_u16_be(entry->second.name_id);
        out.put_u16_be(entry->second.states_id);
        return make_ok();
    }

private:
    PaletteEntry define_state(std::uint32_t runtime_id) {
        const BlockState state =
            registry.find_block_state(runtime_id).value_or(BlockState{std::string(kUnknownBlockName), {}, 0});
        put_constant(state.name);
        put_constant(bdx_state_text(state));
        const auto n = static_cast<std::uint16_t>(palette.size());
        return {static_cast<std::uint16_t>(2 * n), static_cast<std::uint16_t>(2 * n + 1)};
    }

    void put_constant(const std::string& text) {
        out.put_u8(kDefineConstant);
        out.put_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        out.put_u8(0);
    }

    BdxBrotliWriter& out;
    const RuntimeRegistry& registry;
    BlockPos cursor;
    std::unordered_map<std::uint32_t, PaletteEntry> palette;
};

struct WriterLimits {
    std::uint64_t batch = 0;
    std::uint64_t input_chunk = 0;
    std::uint64_t file_buffer = 0;
};

std::uint64_t clamp_buffer(std::uint64_t budget, std::uint64_t most) {
    return std::min(std::max(budget / 8, std::uint64_t{4096}), most);
}

Result<WriterLimits> writer_limits(const Size& size, const ConversionOptions& options) {
    const std::uint64_t budget = options.soft_memory_budget;
    if (budget < kMinimumBudget) return make_failure<WriterLimits>("BDX writer soft_memory_budget 至少需要 64 KiB");
    const std::uint64_t subchunks = (static_cast<std::uint64_t>(size.y) + 15) / 16 + 2;
    const std::uint64_t fitting = (budget / 2) / (subchunks * kSubchunkEstimate);
    if (fitting == 0) return make_failure<WriterLimits>("BDX writer 单 chunk 超过 soft_memory_budget");
    const std::uint64_t window = options.max_in_flight_chunks == 0 ? kMaxBatch : options.max_in_flight_chunks;
    return make_value(WriterLimits{std::min({kMaxBatch, fitting, window}), clamp_buffer(budget, kMaxInputChunk),
                                   clamp_buffer(budget, std::uint64_t{1} << 20)});
}

// Every non-air block of the chunk columns, in file order: column, subchunk
// from the bottom, then x, y and z.
Result<void> emit_columns(BlockEmitter& emitter, const ChunkDataMap& chunks, std::span<const ChunkPos> columns,
                          const Size& size, std::uint32_t air) {
    const std::int32_t top = static_cast<std::int32_t>(floor_div16(std::int64_t{size.y} - 65));
    for (const ChunkPos& column : columns) {
        const auto found = chunks.find(column);
        if (found == chunks.end()) continue;
        for (std::int32_t key = -4; key <= top; ++key) {
            const auto subchunk = found->second.subchunks.find(key);
            if (subchunk == found->second.subchunks.end()) continue;
            const BlockLayer& layer = subchunk->second.layers[0];
            for (std::int32_t x = 0; x < 16 && 16 * column.x + x < size.x; ++x) {
                for (std::int32_t y = 0; y < 16; ++y) {
                    const std::int32_t height = 64 + 16 * key + y;
                    if (height < 0 || height >= size.y) continue;
                    for (std::int32_t z = 0; z < 16 && 16 * column.z + z < size.z; ++z) {
                        const std::uint32_t id = layer[frame_layer_index(x, y, z)];
                        if (id == air) continue;
                        auto emitted = emitter.emit_block(id, {16 * column.x + x, height, 16 * column.z + z});
                        if (!emitted.ok) return emitted;
                    }
                }
            }
        }
    }
    return make_ok();
}

Result<void> write_stream(const IStructure& structure, const RuntimeRegistry& registry, BdxBrotliWriter& writer,
                          const Size& size, std::uint64_t batch) {
    for (const char byte : {'B', 'D', 'X', '\0', '\0'}) writer.put_u8(static_cast<std::uint8_t>(byte));
    BlockEmitter emitter(writer, registry);
    const std::int32_t rows = chunk_count_z(size);
    const std::int32_t columns = chunk_count_x(size);
    std::vector<ChunkPos> positions;
    for (std::int32_t cz = 0; cz < rows; ++cz) {
        for (std::int32_t first = 0; first < columns; first += static_cast<std::int32_t>(batch)) {
            positions.clear();
            for (std::int32_t cx = first; cx < columns && cx - first < static_cast<std::int32_t>(batch); ++cx) {
                positions.push_back({cx, cz});
            }
            Result<ChunkDataMap> chunks = structure.get_chunks_primary_layer(positions);
            structure.release_caches();
            if (!chunks.ok) return make_error("BDX writer 获取 chunks 失败: " + chunks.error);
            auto emitted = emit_columns(emitter, chunks.value, positions, size, registry.air_runtime_id);
            if (!emitted.ok) return emitted;
        }
    }
    writer.put_u8(kTerminate);
    writer.finish();
    return make_ok();
}

}  // namespace

std::string escape_state_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string bdx_state_text(const BlockState& state) {
    if (state.states.empty()) return "[]";
    std::vector<BlockStateProperty> properties = state.states;
    std::stable_sort(properties.begin(), properties.end(),
                     [](const BlockStateProperty& a, const BlockStateProperty& b) { return a.name < b.name; });
    std::string text = "[";
    for (const BlockStateProperty& property : properties) {
        if (text.size() > 1) text += ',';
        text += '"' + escape_state_text(property.name) + "\"=";
        switch (property.type) {
            case BlockStatePropertyType::string_value: text += '"' + escape_state_text(property.value) + '"'; break;
            case BlockStatePropertyType::byte_value: text += property.value == "0" ? "false" : "true"; break;
            default: text += property.value; break;
        }
    }
    return text + "]";
}

Result<void> write_bdx(const IStructure& structure, RuntimeRegistry& registry, const std::filesystem::path& output,
                       const ConversionOptions& options) {
    const Size size = structure.size();
    if (size.x < 1 || size.y < 1 || size.z < 1) return make_error("BDX writer: 结构尺寸无效");
    const Result<WriterLimits> limits = writer_limits(size, options);
    if (!limits.ok) return make_error(limits.error);
    try {
        // Outlives the file stream that uses it.
        std::vector<char> file_buffer(static_cast<std::size_t>(limits.value.file_buffer));
        // The target is replaced only by a finished file; a failure leaves it as it was.
        platform::AtomicOutputFile file(output);
        if (!file.is_open()) throw std::runtime_error("无法创建 BDX: " + platform::narrow_path_text(output));
        file.stream().rdbuf()->pubsetbuf(file_buffer.data(), static_cast<std::streamsize>(file_buffer.size()));
        if (!file.stream().write("BD@", 3)) {
            throw std::runtime_error("写入 BDX 文件头失败: " + platform::narrow_path_text(output));
        }
        BdxBrotliWriter writer(file.stream(), limits.value.input_chunk);
        Result<void> written = write_stream(structure, registry, writer, size, limits.value.batch);
        if (!written.ok) return written;
        if (!file.commit().ok) throw std::runtime_error("写入 BDX 压缩流失败");
        return make_ok();
    } catch (const std::exception& error) {
        return make_error(std::string("BDX writer 失败: ") + error.what());
    }
}

}  // namespace korvel
