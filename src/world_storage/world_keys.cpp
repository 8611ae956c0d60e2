/*
 * Builds the byte keys under which a chunk's records are stored and gives the vertical limits of
 * each dimension; makeSubChunkKey forms a two-byte tag and leaves the rest to makeChunkKey.
 */
#include "world_storage/world_keys.hpp"

#include "core/value_types.hpp"
#include "world_storage/le_nbt.hpp"

namespace Delvane::detail {

std::int32_t dimensionTopY(std::int32_t dimension) {
    switch (dimension) {
        case kNether: return 127;
        case kTheEnd: return 255;
        default: return korvel::kHighestBlockY;
    }
}

std::int32_t lowestSubChunkY(std::int32_t dimension) { return dimension == kOverworld ? korvel::kLowestSubChunkY : 0; }

KeyBytes makeChunkKey(std::int32_t dimension, std::int32_t chunkX, std::int32_t chunkZ, std::string_view tag) {
    KeyBytes key;
    key.reserve(12 + tag.size());
    writeU32LE(key, static_cast<std::uint32_t>(chunkX));
    writeU32LE(key, static_cast<std::uint32_t>(chunkZ));
    if (dimension != kOverworld) writeU32LE(key, static_cast<std::uint32_t>(dimension));
    key.insert(key.end(), tag.begin(), tag.end());
    return key;
}

KeyBytes makeSubChunkKey(std::int32_t dimension, std::int32_t chunkX, std::int32_t subChunkY, std::int32_t chunkZ) {
    // Y is kept as one two's complement byte, so -4 becomes 0xFC. The length 2 is given explicitly
    // because the array has no terminator and Y 0 is itself a zero byte.
    const char tag[2] = {kSubChunkTag, static_cast<char>(static_cast<std::uint8_t>(subChunkY))};
    return makeChunkKey(dimension, chunkX, chunkZ, std::string_view(tag, 2));
}

}  // namespace Delvane::detail
