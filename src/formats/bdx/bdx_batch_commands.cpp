#include "formats/bdx/bdx_batch_commands.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "formats/bdx/bdx_command_bytes.hpp"
#include "platform/memory_advice.hpp"

namespace korvel {
namespace {

constexpr std::size_t kRowBytes = 16 * (bdx_bytes::kMaxMoveBytes + bdx_bytes::kPlaceBytes);
// A batch's first buffer: a unit step and a placement for every block of its
// columns, up to 64 MiB; pages are touched only as they fill.
constexpr std::size_t kTypicalBlockBytes = 6;
constexpr std::size_t kMaxFirstBuffer = std::size_t{64} << 20;

// Writes the commands of one block after another into a batch, keeping the
// cursor from the batch's first block on.
class BatchEmitter {
public:
    BatchEmitter(const BdxPaletteCodes& known, BdxBatchCommands& out) : known(known), out(out) {
        out.used = 0;
        out.any_block = false;
        out.new_states.clear();
        out.patches.clear();
        // Slot i starts with an id that maps to another slot, so it never matches.
        for (std::size_t i = 0; i < recent.size(); ++i) recent[i].runtime_id = static_cast<std::uint32_t>(i + 1);
    }

    // The non-air blocks of one row along z: `count` ids `stride` apart, the
    // first at `start`. Within a row only z moves, by less than 16, so after
    // the row's first block every move is one unit step or an 8-bit delta.
    void emit_row(const std::uint32_t* blocks, std::size_t stride, std::int32_t count, BlockPos start,
                  std::uint32_t air) {
        std::int32_t z = 0;
        while (z < count && blocks[static_cast<std::size_t>(z) * stride] == air) ++z;
        if (z == count) return;
        std::uint8_t* next = out.room(kRowBytes);
        const BlockPos pos{start.x, start.y, start.z + z};
        if (out.any_block) {
            next = bdx_bytes::put_moves(next, cursor, pos);
        } else {
            out.any_block = true;
            out.first = pos;
        }
        next = place(next, blocks[static_cast<std::size_t>(z) * stride]);
        std::int32_t placed = z;
        for (++z; z < count; ++z) {
            const std::uint32_t id = blocks[static_cast<std::size_t>(z) * stride];
            if (id == air) continue;
            next = put_z_step(next, z - placed);
            next = place(next, id);
            placed = z;
        }
        cursor = {start.x, start.y, start.z + placed};
        out.used = static_cast<std::size_t>(next - out.data());
        out.last = cursor;
    }

private:
    struct CachedCode {
        std::uint32_t runtime_id = 0;
        std::uint32_t code = 0;
        // The code is the index of a state the known codes lack.
        bool is_new = false;
    };

    static std::uint8_t* put_z_step(std::uint8_t* next, std::int32_t step) {
        if (step == 1) {
            *next = bdx_bytes::kAxisZ.plus_one;
            return next + 1;
        }
        next[0] = bdx_bytes::kAxisZ.delta8;
        next[1] = static_cast<std::uint8_t>(step);
        return next + 2;
    }

    // The placement of `runtime_id` at the cursor.
    std::uint8_t* place(std::uint8_t* next, std::uint32_t runtime_id) {
        const std::size_t offset = static_cast<std::size_t>(next - out.data());
        CachedCode& cached = recent[runtime_id % recent.size()];
        if (cached.runtime_id != runtime_id) cached = look_up(runtime_id, offset);
        if (cached.is_new) out.patches.push_back(offset + 1);
        *next = bdx_bytes::kPlaceByConstants;
        return bdx_bytes::put_u32_be(next + 1, cached.code);
    }

    CachedCode look_up(std::uint32_t runtime_id, std::size_t offset) {
        const auto code = known.find(runtime_id);
        if (code != known.end()) return {runtime_id, code->second, false};
        const auto [index, inserted] =
            new_indexes.try_emplace(runtime_id, static_cast<std::uint32_t>(out.new_states.size()));
        if (inserted) out.new_states.push_back({runtime_id, offset});
        return {runtime_id, index->second, true};
    }

    const BdxPaletteCodes& known;
    BdxBatchCommands& out;
    BlockPos cursor;
    std::unordered_map<std::uint32_t, std::uint32_t> new_indexes;
    // The last code seen per slot of runtime id, in front of the maps.
    std::array<CachedCode, 1024> recent{};
};

}  // namespace

std::uint8_t* BdxBatchCommands::room(std::size_t count) {
    if (capacity - used < count) {
        const std::size_t grown = std::max(2 * capacity, used + count);
        auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
        platform::advise_huge_pages(larger.get(), grown);
        if (used != 0) std::memcpy(larger.get(), bytes.get(), used);
        bytes = std::move(larger);
        capacity = grown;
    }
    return bytes.get() + used;
}

void make_batch_commands(const ChunkDataMap& chunks, std::span<const ChunkPos> columns, const Size& size,
                         std::uint32_t air, const BdxPaletteCodes& known, BdxBatchCommands& out) {
    BatchEmitter emitter(known, out);
    const std::size_t blocks = columns.size() * 256 * static_cast<std::size_t>(size.y);
    out.room(std::min(blocks * kTypicalBlockBytes, kMaxFirstBuffer));
    const std::int32_t top = static_cast<std::int32_t>(floor_div16(std::int64_t{size.y} - 1 - kWorldFloorOffset));
    for (const ChunkPos& column : columns) {
        const auto found = chunks.find(column);
        if (found == chunks.end()) continue;
        const bool native = found->second.native_layout;
        const std::size_t stride = native ? 1 : 16;
        const std::int32_t x_end = std::min(16, size.x - 16 * column.x);
        const std::int32_t z_end = std::min(16, size.z - 16 * column.z);
        for (std::int32_t key = kLowestSubChunkY; key <= top; ++key) {
            const auto subchunk = found->second.subchunks.find(key);
            if (subchunk == found->second.subchunks.end()) continue;
            const std::uint32_t* layer = subchunk->second.layers[0].data();
            const std::int32_t base = kWorldFloorOffset + 16 * key;
            const std::int32_t y_end = std::min(16, size.y - base);
            for (std::int32_t x = 0; x < x_end; ++x) {
                for (std::int32_t y = 0; y < y_end; ++y) {
                    const auto lx = static_cast<std::uint32_t>(x);
                    const auto ly = static_cast<std::uint32_t>(y);
                    const std::uint32_t first = native ? native_layer_index(lx, ly, 0) : frame_layer_index(lx, ly, 0);
                    emitter.emit_row(layer + first, stride, z_end, {16 * column.x + x, base + y, 16 * column.z}, air);
                }
            }
        }
    }
}

}  // namespace korvel
