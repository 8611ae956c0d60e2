#include "world/subchunk_encoder.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <string>

#include "platform/environment.hpp"
#include "world_storage/subchunk.hpp"
#include "world_storage/subchunk_codec.hpp"

namespace korvel {

namespace {

bool differs_from_air(const BlockLayer& layer, std::uint32_t air) {
    return std::any_of(layer.begin(), layer.end(), [air](std::uint32_t id) { return id != air; });
}

std::size_t subchunk_total(const EncodingContext& context, std::size_t first, std::size_t end) {
    std::size_t total = 0;
    for (std::size_t i = first; i < end; ++i) total += context.chunks[i].data->subchunks.size();
    return total;
}

// One subchunk's layers (library order when `native`) into its version-9 payload.
Result<std::vector<std::uint8_t>> encode_blocks(std::int32_t y, const SubChunkBlocks& blocks, bool native,
                                                std::uint32_t air) {
    using Payload = std::vector<std::uint8_t>;
    Delvane::SubChunk subchunk;
    const bool second_layer = differs_from_air(blocks.layers[1], air);
    std::array<std::uint32_t, kSubChunkVolume> reordered;
    const auto library_layer = [&](int index) -> std::span<const std::uint32_t> {
        if (native) return blocks.layers[index];
        reorder_frame_to_library(blocks.layers[index], reordered);
        return reordered;
    };
    if (!subchunk.setBlocks(library_layer(0), 0).ok) return make_failure<Payload>("创建 subchunk layer 0 失败");
    if (second_layer && !subchunk.setBlocks(library_layer(1), 1).ok) {
        return make_failure<Payload>("创建 subchunk layer 1 失败");
    }
    auto payload = Delvane::encodeSubChunkPayload(subchunk, Delvane::SubChunkEncoding::disk, y + 4);
    if (!payload.ok) return make_failure<Payload>("编码 subchunk 失败: " + payload.error);
    return make_value(std::move(payload.value));
}

// One subchunk of one record, merged with what the world stores when the
// context asks for it.
Result<std::vector<std::uint8_t>> encode_subchunk(const EncodingContext& context, const ChunkWrite& record,
                                                  std::int32_t y, const SubChunkBlocks& blocks) {
    using Payload = std::vector<std::uint8_t>;
    if (y < kLowestSubChunkY || y > kHighestSubChunkY) {
        return make_failure<Payload>("subchunk Y 超出 Overworld 范围: " + std::to_string(y));
    }
    const bool native = record.data->native_layout;
    if (context.merge == nullptr) return encode_blocks(y, blocks, native, context.air_runtime_id);
    auto merged = merge_with_stored(*context.merge, record.pos, y, blocks, native);
    if (!merged.ok) return forward_error<Payload>(merged);
    if (!merged.value) return encode_blocks(y, blocks, native, context.air_runtime_id);
    return encode_blocks(y, *merged.value, true, context.air_runtime_id);
}

// Runs the slice, handing each payload to the sink; the first failure ends it.
template <typename Sink>
Result<void> for_each_payload(const EncodingContext& context, std::size_t first, std::size_t end, Sink&& sink) {
    try {
        for (std::size_t i = first; i < end; ++i) {
            const ChunkWrite& record = context.chunks[i];
            for (const auto& [y, blocks] : record.data->subchunks) {
                auto payload = encode_subchunk(context, record, y, blocks);
                if (!payload.ok) return forward_error<void>(payload);
                sink(record, y, std::move(payload.value));
            }
        }
        return make_ok();
    } catch (const std::exception& failure) {
        return make_error(std::string("并行编码 subchunk 失败: ") + failure.what());
    }
}

}  // namespace

std::uint64_t encode_thread_setting(std::uint64_t threads) {
    if (threads != 0) return threads;
    const auto configured = platform::env_decimal("KORVEL_WORLD_ENCODE_THREADS");
    if (!configured) return kDefaultEncodeWorkers;
    return std::max<std::uint64_t>(1, *configured);
}

std::size_t encode_worker_count(std::uint64_t setting, std::size_t records) {
    const std::uint64_t capped = std::min<std::uint64_t>({setting, kMaxEncodeWorkers, records});
    return static_cast<std::size_t>(std::max<std::uint64_t>(1, capped));
}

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
    const Result<void> done = for_each_payload(context, first, end, [&out](const ChunkWrite& record, std::int32_t y,
                                                                          std::vector<std::uint8_t> payload) {
        out.push_back({record.pos.x, y, record.pos.z, std::move(payload)});
    });
    if (!done.ok) return forward_error<Encoded>(done);
    return make_value(std::move(out));
}

Result<void> encode_chunk_into(const EncodingContext& context, std::size_t first, std::size_t end,
                               SliceBuffer& buffer) {
    buffer.clear();
    try {
        buffer.entries.reserve(subchunk_total(context, first, end));
    } catch (const std::exception& failure) {
        return make_error(std::string("并行编码 subchunk 失败: ") + failure.what());
    }
    return for_each_payload(context, first, end, [&buffer](const ChunkWrite& record, std::int32_t y,
                                                          std::vector<std::uint8_t> payload) {
        buffer.entries.push_back({record.pos.x, y, record.pos.z, buffer.bytes.size(), payload.size()});
        buffer.bytes.insert(buffer.bytes.end(), payload.begin(), payload.end());
    });
}

void append_slice(const SliceBuffer& buffer, std::vector<EncodedSubChunkData>& out) {
    for (const SliceBuffer::Entry& entry : buffer.entries) {
        const auto begin = buffer.bytes.begin() + static_cast<std::ptrdiff_t>(entry.offset);
        out.push_back({entry.x, entry.y, entry.z,
                       std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(entry.size))});
    }
}

void reorder_frame_to_library(std::span<const std::uint32_t, 4096> frame, std::span<std::uint32_t, 4096> library) {
    for (std::uint32_t x = 0; x < 16; ++x) {
        for (std::uint32_t y = 0; y < 16; ++y) {
            for (std::uint32_t z = 0; z < 16; ++z) library[native_layer_index(x, y, z)] = frame[frame_layer_index(x, y, z)];
        }
    }
}

void reorder_library_to_frame(std::span<const std::uint32_t, 4096> library, std::span<std::uint32_t, 4096> frame) {
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t z = 0; z < 16; ++z) {
            for (std::uint32_t x = 0; x < 16; ++x) frame[frame_layer_index(x, y, z)] = library[native_layer_index(x, y, z)];
        }
    }
}

}  // namespace korvel
