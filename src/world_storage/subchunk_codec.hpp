#pragma once
// The subchunk payload codec: disk payloads (versions 1, 8 and 9) to
// subchunks and back, and payloads to palette form without expanding them.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/value_types.hpp"
#include "world_storage/block_state_nbt.hpp"
#include "world_storage/byte_reader.hpp"
#include "world_storage/outcome.hpp"
#include "world_storage/subchunk.hpp"
#include "world_storage/subchunk_profile.hpp"

namespace Delvane {

// Only the disk form exists.
enum class SubChunkEncoding { disk };

// minBlockY and maxBlockY (the overworld's heights above) appear only in failure texts.
Outcome<SubChunk> decodeSubChunkPayload(std::span<const std::uint8_t> payload, SubChunkEncoding encoding,
                                        std::int32_t minBlockY, std::int32_t maxBlockY);
// A version-9 payload; subChunkIndex is the subchunk Y plus 4.
Outcome<std::vector<std::uint8_t>> encodeSubChunkPayload(const SubChunk& subChunk, SubChunkEncoding encoding,
                                                         std::int32_t subChunkIndex);

// One layer in library order, for callers that hold their blocks outside a SubChunk.
using LayerView = std::span<const std::uint32_t, kSubChunkBlockCount>;
// The same payload from layers that need not be copied into a SubChunk first.
Outcome<std::vector<std::uint8_t>> encodeSubChunkPayload(std::span<const LayerView> layers, SubChunkEncoding encoding,
                                                         std::int32_t subChunkIndex);
// Appends that payload to out, keeping its earlier bytes; a failure leaves out as it was.
Outcome<void> appendSubChunkPayload(std::span<const LayerView> layers, SubChunkEncoding encoding,
                                    std::int32_t subChunkIndex, std::vector<std::uint8_t>& out);

namespace detail {

// One subchunk in palette form: storage 0's palette in payload order and
// 4096 indices in library order.
struct SubChunkPaletteForm {
    std::vector<BlockState> palette;
    std::vector<std::uint16_t> indices;
};

// Internal operations report failures by throwing std::runtime_error.
// The timer measures the sampled calls of the profile counters.
std::shared_ptr<NativeSubChunk> decodeSubChunkLayers(std::span<const std::uint8_t> payload, SampleTimer& timer);
std::optional<BlockLayer> decodeStorage(ByteReader& reader, SampleTimer& timer);

SubChunkPaletteForm decodeSubChunkPalette(std::span<const std::uint8_t> payload);
void decodeStoragePalette(ByteReader& reader, SubChunkPaletteForm& form);
void skipStorage(ByteReader& reader);

bool isValidPaletteBitWidth(std::uint32_t bits);
std::uint32_t paletteWordCount(std::uint32_t bits);
std::string describeEncoding(std::int32_t minBlockY, std::int32_t maxBlockY, std::uint64_t size,
                             std::span<const std::uint8_t> payload);

}  // namespace detail
}  // namespace Delvane
