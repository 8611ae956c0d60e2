#pragma once
// The Bedrock database key layout: chunk x and z (int32 little-endian), the
// dimension when it is not the overworld, then the record's tag bytes.
#include <cstdint>
#include <string_view>
#include <vector>

namespace Delvane::detail {

using KeyBytes = std::vector<std::uint8_t>;

inline constexpr std::int32_t kOverworld = 0;
inline constexpr std::int32_t kNether = 1;
inline constexpr std::int32_t kTheEnd = 2;

// Record tags of a chunk.
inline constexpr char kSubChunkTag = '/';
inline constexpr std::string_view kChunkVersionTag = ",";
inline constexpr std::string_view kFinalizedStateTag = "6";
inline constexpr std::string_view kBlockEntityTag = "1";

// The chunk version written with every stored subchunk, and the finalised state "done".
inline constexpr std::uint8_t kChunkVersion = 40;
inline constexpr std::int32_t kFinalizedStateDone = 2;

// The highest block Y of a dimension.
std::int32_t dimensionTopY(std::int32_t dimension);
// The lowest subchunk Y of a dimension.
std::int32_t lowestSubChunkY(std::int32_t dimension);

KeyBytes makeChunkKey(std::int32_t dimension, std::int32_t chunkX, std::int32_t chunkZ, std::string_view tag);
KeyBytes makeSubChunkKey(std::int32_t dimension, std::int32_t chunkX, std::int32_t subChunkY, std::int32_t chunkZ);

}  // namespace Delvane::detail
