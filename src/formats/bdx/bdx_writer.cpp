#include "formats/bdx/bdx_writer.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "blocks/state_text.hpp"
#include "core/options.hpp"
#include "formats/bdx/bdx_brotli_writer.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace korvel {
namespace {

constexpr std::uint64_t kSubchunkEstimate = 32768;
constexpr std::uint64_t kMaxBatch = 32;
constexpr std::uint64_t kMaxInputChunk = 262144;
constexpr std::size_t kMaxBdxPaletteEntries = 32768;
constexpr std::uint8_t kDefineConstant = 1;
constexpr std::uint8_t kPlaceByConstants = 5;
constexpr std::uint8_t kTerminate = 88;

struct AxisOpcodes {
    std::uint8_t plus_one;
    std::uint8_t minus_one;
    std::uint8_t delta8;
    std::uint8_t delta16;
    std::uint8_t delta32;
};

constexpr AxisOpcodes kAxisX{14, 15, 28, 20, 21};
constexpr AxisOpcodes kAxisY{16, 17, 29, 22, 23};
constexpr AxisOpcodes kAxisZ{18, 19, 30, 24, 25};

// One block's commands take at most three 32-bit moves and a placement.
constexpr std::size_t kMaxBlockBytes = 3 * 5 + 5;
constexpr std::size_t kRowBytes = 16 * kMaxBlockBytes;

std::uint8_t* put_u16_be(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 8);
    out[1] = static_cast<std::uint8_t>(value);
    return out + 2;
}

std::uint8_t* put_u32_be(std::uint8_t* out, std::uint32_t value) {
    return put_u16_be(put_u16_be(out, static_cast<std::uint16_t>(value >> 16)), static_cast<std::uint16_t>(value));
}

// The shortest move of delta along one axis: nothing, a unit step, or an 8-,
// 16- or 32-bit delta with its opcode.
std::uint8_t* put_axis_delta(std::uint8_t* out, std::int64_t delta, const AxisOpcodes& axis) {
    if (delta == 0) return out;
    if (delta == 1) {
        *out = axis.plus_one;
        return out + 1;
    }
    if (delta == -1) {
        *out = axis.minus_one;
        return out + 1;
    }
    if (delta >= -128 && delta <= 127) {
        out[0] = axis.delta8;
        out[1] = static_cast<std::uint8_t>(delta);
        return out + 2;
    }
    if (delta >= -32768 && delta <= 32767) {
        *out = axis.delta16;
        return put_u16_be(out + 1, static_cast<std::uint16_t>(delta));
    }
    *out = axis.delta32;
    return put_u32_be(out + 1, static_cast<std::uint32_t>(delta));
}

// Writes the commands of one block after another, keeping the decoder's cursor.
class BlockEmitter {
public:
    BlockEmitter(BdxBrotliWriter& writer, const RuntimeRegistry& registry) : out(writer), registry(registry) {
        // Slot i starts with an id that maps to another slot, so it never matches.
        for (std::size_t i = 0; i < recent.size(); ++i) recent[i].runtime_id = static_cast<std::uint32_t>(i + 1);
    }

    // The non-air blocks of one row along z: `count` ids `stride` apart, the
    // first at `start`.
    Result<void> emit_row(const std::uint32_t* blocks, std::size_t stride, std::int32_t count, BlockPos start,
                          std::uint32_t air) {
        std::uint8_t* next = out.reserve(kRowBytes);
        for (std::int32_t z = 0; z < count; ++z) {
            const std::uint32_t id = blocks[static_cast<std::size_t>(z) * stride];
            if (id == air) continue;
            next = emit_block(next, id, {start.x, start.y, start.z + z});
            if (next == nullptr) return make_error("BDX writer palette 超过 constant string uint16 范围");
        }
        out.commit(next);
        return make_ok();
    }

private:
    struct CachedCode {
        std::uint32_t runtime_id = 0;
        std::uint32_t code = 0;
    };

    // The commands of one block written at `next`; returns where they end,
    // or null when its state would overflow the palette.
    std::uint8_t* emit_block(std::uint8_t* next, std::uint32_t runtime_id, BlockPos pos) {
        next = put_axis_delta(next, std::int64_t{pos.x} - cursor.x, kAxisX);
        next = put_axis_delta(next, std::int64_t{pos.y} - cursor.y, kAxisY);
        next = put_axis_delta(next, std::int64_t{pos.z} - cursor.z, kAxisZ);
        cursor = pos;
        CachedCode& cached = recent[runtime_id % recent.size()];
        if (cached.runtime_id != runtime_id) {
            out.commit(next);
            const std::optional<std::uint32_t> code = palette_code(runtime_id);
            if (!code) return nullptr;
            next = out.reserve(kRowBytes);
            cached = {runtime_id, *code};
        }
        *next = kPlaceByConstants;
        return put_u32_be(next + 1, cached.code);
    }

    // The name and states ids of a runtime id as one big-endian pair, its
    // constant strings put first when it is new; none once the palette is full.
    std::optional<std::uint32_t> palette_code(std::uint32_t runtime_id) {
        const auto entry = palette.find(runtime_id);
        if (entry != palette.end()) return entry->second;
        if (palette.size() == kMaxBdxPaletteEntries) return std::nullopt;
        return palette.emplace(runtime_id, define_state(runtime_id)).first->second;
    }

    std::uint32_t define_state(std::uint32_t runtime_id) {
        const BlockState state =
            registry.find_block_state(runtime_id).value_or(BlockState{std::string(kUnknownBlockName), {}, 0});
        put_constant(state.name);
        put_constant(bdx_state_text(state));
        const auto n = static_cast<std::uint32_t>(palette.size());
        return (2 * n) << 16 | (2 * n + 1);
    }

    void put_constant(const std::string& text) {
        out.put_u8(kDefineConstant);
        out.put_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        out.put_u8(0);
    }

    BdxBrotliWriter& out;
    const RuntimeRegistry& registry;
    BlockPos cursor;
    std::unordered_map<std::uint32_t, std::uint32_t> palette;
    // The last code seen per slot of runtime id, in front of the palette map.
    std::array<CachedCode, 1024> recent{};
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
    if (budget < kMinimumWriterBudget) return make_failure<WriterLimits>("BDX writer soft_memory_budget 至少需要 64 KiB");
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
        const bool native = found->second.native_layout;
        const std::size_t stride = native ? 1 : 16;
        const std::int32_t x_end = std::min(16, size.x - 16 * column.x);
        const std::int32_t z_end = std::min(16, size.z - 16 * column.z);
        for (std::int32_t key = -4; key <= top; ++key) {
            const auto subchunk = found->second.subchunks.find(key);
            if (subchunk == found->second.subchunks.end()) continue;
            const std::uint32_t* layer = subchunk->second.layers[0].data();
            const std::int32_t base = 64 + 16 * key;
            const std::int32_t y_end = std::min(16, size.y - base);
            for (std::int32_t x = 0; x < x_end; ++x) {
                for (std::int32_t y = 0; y < y_end; ++y) {
                    const auto lx = static_cast<std::uint32_t>(x);
                    const auto ly = static_cast<std::uint32_t>(y);
                    const std::uint32_t first = native ? native_layer_index(lx, ly, 0) : frame_layer_index(lx, ly, 0);
                    auto emitted = emitter.emit_row(layer + first, stride, z_end,
                                                    {16 * column.x + x, base + y, 16 * column.z}, air);
                    if (!emitted.ok) return emitted;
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
