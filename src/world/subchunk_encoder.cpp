/*
 * Turns a slice of chunk records into encoded subchunk payloads. Each subchunk passes the height
 * check, is merged with the world's stored blocks where the context or record asks for it, is
 * brought into library order and goes to an encode callback. encode_chunk gives each payload its
 * own vector, while encode_chunk_into packs them into one byte run that append_slice later splits.
 * The worker and slice helpers decide how many slices there are and how many records each takes.
 */
#include "world/subchunk_encoder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <exception>
#include <span>
#include <string>

#include "platform/diagnostics.hpp"
#include "world_storage/subchunk_codec.hpp"

namespace korvel {

namespace {

// One pass without an early exit, so that it runs in vector registers: the
// second layer, the one asked about, is nearly always all air.
bool differs_from_air(const BlockLayer& layer, std::uint32_t air) {
    // XOR leaves zero only where the id equals air, and OR keeps any bit once set, so one
    // differing cell is enough.
    std::uint32_t differs = 0;
    for (const std::uint32_t id : layer) differs |= id ^ air;
    return differs != 0;
}

// An upper bound for reserve: each stored or cleared subchunk yields at most one payload, and some
// yield none.
std::size_t subchunk_total(const EncodingContext& context, std::size_t first, std::size_t end) {
    std::size_t total = 0;
    for (std::size_t i = first; i < end; ++i) {
        total += context.chunks[i].data->subchunks.size() +
                 static_cast<std::size_t>(std::popcount(context.chunks[i].cleared_subchunks));
    }
    return total;
}

// Hands encode one subchunk's layers in library order, the second only when
// it holds more than air, and the cells it keeps as stored; frame-order
// layers are reordered first.
template <typename Encode>
Result<void> encode_blocks(const SubChunkBlocks& blocks, bool native, std::uint32_t air, Encode& encode,
                           std::span<const std::uint16_t> kept_cells = {}) {
    // An all-air second layer is left out of the payload; the first is passed even when it is all
    // air.
    const std::size_t count = differs_from_air(blocks.layers[1], air) ? 2 : 1;
    // Layers already in library order are viewed in place, without a copy.
    if (native) {
        const std::array<Delvane::LayerView, 2> views{blocks.layers[0], blocks.layers[1]};
        return encode(std::span<const Delvane::LayerView>(views.data(), count), kept_cells);
    }
    std::array<BlockLayer, 2> reordered;
    for (std::size_t i = 0; i < count; ++i) reorder_frame_to_library(blocks.layers[i], reordered[i]);
    // With count 1 the second array was never filled; the span below stops before it.
    const std::array<Delvane::LayerView, 2> views{reordered[0], reordered[1]};
    return encode(std::span<const Delvane::LayerView>(views.data(), count), kept_cells);
}

Result<void> check_subchunk_y(std::int32_t y) {
    if (y >= kLowestSubChunkY && y <= kHighestSubChunkY) return make_ok();
    return make_error("subchunk Y 超出 Overworld 范围: " + std::to_string(y));
}

// One subchunk of one record, merged with what the world stores when the
// context asks for it.
template <typename Encode>
Result<void> encode_subchunk(const EncodingContext& context, const ChunkWrite& record, std::int32_t y,
                             const SubChunkBlocks& blocks, Encode& encode) {
    if (auto inside = check_subchunk_y(y); !inside.ok) return inside;
    const bool native = record.data->native_layout;
    // Comes before the null check on context.merge, so a record with kept cells takes this path
    // even when there is no merge source.
    if (record.data->holds_kept_cells) {
        auto merged = merge_keeping_cells(context.merge, record.pos, y, blocks, native, context.air_runtime_id);
        if (!merged.ok) return forward_error<void>(merged);
        // No merged blocks means there is nothing to store for this subchunk, and encode is not
        // called.
        if (!merged.value) return make_ok();
        return encode_blocks(merged.value->blocks, true, context.air_runtime_id, encode, merged.value->kept_cells);
    }
    if (context.merge == nullptr) return encode_blocks(blocks, native, context.air_runtime_id, encode);
    auto merged = merge_with_stored(*context.merge, record.pos, y, blocks, native);
    if (!merged.ok) return forward_error<void>(merged);
    // The merge had nothing to add, so the record's own blocks go out, still in their own layout.
    if (!merged.value) return encode_blocks(blocks, native, context.air_runtime_id, encode);
    // Merged blocks are passed as native whatever the record's layout was; reordering them again
    // would scramble the cells.
    return encode_blocks(*merged.value, true, context.air_runtime_id, encode);
}

// The subchunks the record clears: air in the box over what the world
// stores; nothing where it stores none, and nothing in a new world.
template <typename Encode>
Result<void> encode_cleared_subchunks(const EncodingContext& context, const ChunkWrite& record, Encode& encode) {
    if (context.merge == nullptr) return make_ok();
    // Each turn handles the lowest set bit and then drops it. Bit 0 stands for kLowestSubChunkY:
    // with that at -4, bits 0b10010 give y -3, then y 0.
    for (std::uint32_t bits = record.cleared_subchunks; bits != 0; bits &= bits - 1) {
        const std::int32_t y = kLowestSubChunkY + std::countr_zero(bits);
        if (auto inside = check_subchunk_y(y); !inside.ok) return inside;
        auto cleared = cleared_in_stored(*context.merge, record.pos, y, context.air_runtime_id);
        if (!cleared.ok) return forward_error<void>(cleared);
        if (!cleared.value) continue;
        auto encode_layers = [&](std::span<const Delvane::LayerView> layers, std::span<const std::uint16_t> kept) {
            return encode(record, y, layers, kept);
        };
        if (auto done = encode_blocks(*cleared.value, true, context.air_runtime_id, encode_layers); !done.ok) return done;
    }
    return make_ok();
}

// Runs the slice: encode(record, y, layers, kept cells) stores each
// subchunk's payload; the first failure ends it.
template <typename Encode>
Result<void> for_each_subchunk(const EncodingContext& context, std::size_t first, std::size_t end, Encode&& encode) {
    // Merging and growing buffers can throw, for instance when memory runs out; the caller gets an
    // error result instead of an exception.
    try {
        for (std::size_t i = first; i < end; ++i) {
            const ChunkWrite& record = context.chunks[i];
            for (const auto& [y, blocks] : record.data->subchunks) {
                // y is a structured binding, so the lambda takes its own copy by name.
                auto encode_layers = [&, y = y](std::span<const Delvane::LayerView> layers,
                                                std::span<const std::uint16_t> kept) {
                    return encode(record, y, layers, kept);
                };
                const Result<void> done = encode_subchunk(context, record, y, blocks, encode_layers);
                if (!done.ok) return done;
            }
            if (auto done = encode_cleared_subchunks(context, record, encode); !done.ok) return done;
        }
        return make_ok();
    } catch (const std::exception& failure) {
        return make_error(std::string("并行编码 subchunk 失败: ") + failure.what());
    }
}

Result<void> encode_failure(const std::string& error) { return make_error("编码 subchunk 失败: " + error); }

}  // namespace

// A nonzero argument wins, then the platform's setting, then the default; a configured 0 becomes
// 1.
std::uint64_t encode_thread_setting(std::uint64_t threads) {
    if (threads != 0) return threads;
    const auto configured = platform::world_encode_threads();
    if (!configured) return kDefaultEncodeWorkers;
    return std::max<std::uint64_t>(1, *configured);
}

// Never more workers than records and never fewer than one: setting 8 with 3 records gives at most
// 3, and 0 records give 1.
std::size_t encode_worker_count(std::uint64_t setting, std::size_t records) {
    const std::uint64_t capped = std::min<std::uint64_t>({setting, kMaxEncodeWorkers, records});
    return static_cast<std::size_t>(std::max<std::uint64_t>(1, capped));
}

// The sizes add up to records and differ by at most one, longer slices first: 10 records for 4
// workers give 3, 3, 2, 2. With fewer records than workers the last slices are empty.
std::vector<std::size_t> encode_slice_sizes(std::size_t records, std::size_t workers) {
    workers = std::max<std::size_t>(1, workers);
    const std::size_t base = records / workers;
    const std::size_t longer = records % workers;
    std::vector<std::size_t> sizes(workers, base);
    for (std::size_t i = 0; i < longer; ++i) ++sizes[i];
    return sizes;
}

Result<std::vector<EncodedSubChunkData>> encode_chunk(const EncodingContext& context, std::size_t first,
                                                      std::size_t end) {
    using Encoded = std::vector<EncodedSubChunkData>;
    Encoded out;
    try {
        out.reserve(subchunk_total(context, first, end));
    } catch (const std::exception& failure) {
        return make_failure<Encoded>(std::string("并行编码 subchunk 失败: ") + failure.what());
    }
    const Result<void> done = for_each_subchunk(context, first, end, [&out](const ChunkWrite& record, std::int32_t y,
                                                                           std::span<const Delvane::LayerView> layers,
                                                                           std::span<const std::uint16_t> kept) {
        // The height check has already bounded y, so y + 4 counts from the lowest subchunk: -4
        // becomes 0 and 19 becomes 23.
        auto payload = Delvane::encodeSubChunkPayload(layers, Delvane::SubChunkEncoding::disk, y + 4);
        if (!payload.ok) return encode_failure(payload.error);
        // The kept cells are copied because the span may point into a merge result that ends with
        // encode_subchunk.
        out.push_back({record.pos.x, y, record.pos.z, std::move(payload.value), {kept.begin(), kept.end()}});
        return make_ok();
    });
    if (!done.ok) return forward_error<Encoded>(done);
    return make_value(std::move(out));
}

// Clears the buffer first, so it can be reused between slices. After a failure it may still hold
// the subchunks encoded before it, so use its contents only on success.
Result<void> encode_chunk_into(const EncodingContext& context, std::size_t first, std::size_t end,
                               SliceBuffer& buffer) {
    buffer.clear();
    try {
        buffer.entries.reserve(subchunk_total(context, first, end));
    } catch (const std::exception& failure) {
        return make_error(std::string("并行编码 subchunk 失败: ") + failure.what());
    }
    // Each payload goes straight to the end of the slice's byte run.
    return for_each_subchunk(context, first, end, [&buffer](const ChunkWrite& record, std::int32_t y,
                                                           std::span<const Delvane::LayerView> layers,
                                                           std::span<const std::uint16_t> kept) {
        // The entry stores an offset, which stays right when the byte run grows and moves. If 300
        // bytes are there and the payload adds 120, the entry gets offset 300 and size 120.
        const std::size_t offset = buffer.bytes.size();
        const auto appended =
            Delvane::appendSubChunkPayload(layers, Delvane::SubChunkEncoding::disk, y + 4, buffer.bytes);
        if (!appended.ok) return encode_failure(appended.error);
        buffer.entries.push_back(
            {record.pos.x, y, record.pos.z, offset, buffer.bytes.size() - offset, {kept.begin(), kept.end()}});
        return make_ok();
    });
}

// Copies the payloads out in entry order, behind whatever out holds, and leaves the buffer
// untouched. Appending slices in record order therefore keeps the subchunks in record order.
void append_slice(const SliceBuffer& buffer, std::vector<EncodedSubChunkData>& out) {
    for (const SliceBuffer::Entry& entry : buffer.entries) {
        const auto begin = buffer.bytes.begin() + static_cast<std::ptrdiff_t>(entry.offset);
        out.push_back({entry.x, entry.y, entry.z,
                       std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(entry.size)),
                       entry.kept_cells});
    }
}

// The two spans must not overlap: cells are written while others are still to be read.
void reorder_frame_to_library(std::span<const std::uint32_t, 4096> frame, std::span<std::uint32_t, 4096> library) {
    for (std::uint32_t x = 0; x < 16; ++x) {
        for (std::uint32_t y = 0; y < 16; ++y) {
            for (std::uint32_t z = 0; z < 16; ++z) library[native_layer_index(x, y, z)] = frame[frame_layer_index(x, y, z)];
        }
    }
}

// The inverse of reorder_frame_to_library, using the same pair of index functions; a change to one
// must be matched in the other. Here too the spans must not overlap.
void reorder_library_to_frame(std::span<const std::uint32_t, 4096> library, std::span<std::uint32_t, 4096> frame) {
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t z = 0; z < 16; ++z) {
            for (std::uint32_t x = 0; x < 16; ++x) frame[frame_layer_index(x, y, z)] = library[native_layer_index(x, y, z)];
        }
    }
}

}  // namespace korvel
