#include "formats/common/block_entities_by_chunk.hpp"

#include <cstdint>
#include <limits>

namespace korvel {

BlockEntityMap block_entities_by_chunk(std::span<const BlockEntity> entities, const BlockPos& offset,
                                       std::span<const ChunkPos> positions) {
    BlockEntityMap chunks;
    for (const ChunkPos& pos : positions) chunks.try_emplace(pos);
    for (const BlockEntity& entity : entities) {
        const std::int64_t x = std::int64_t{entity.position.x} + offset.x;
        const std::int64_t y = std::int64_t{entity.position.y} + offset.y - kWorldFloorOffset;
        const std::int64_t z = std::int64_t{entity.position.z} + offset.z;
        if (y < std::numeric_limits<std::int32_t>::min() || y > std::numeric_limits<std::int32_t>::max()) continue;
        const auto found = chunks.find(ChunkPos{static_cast<std::int32_t>(floor_div16(x)),
                                                static_cast<std::int32_t>(floor_div16(z))});
        if (found == chunks.end() || found->first.x != floor_div16(x) || found->first.z != floor_div16(z)) continue;
        found->second.push_back(BlockEntity{BlockPos{static_cast<std::int32_t>(floor_mod16(x)),
                                                     static_cast<std::int32_t>(y),
                                                     static_cast<std::int32_t>(floor_mod16(z))},
                                            entity.nbt});
    }
    return chunks;
}

std::optional<BlockPos> structure_position_of(ChunkPos chunk, const BlockEntity& entity, const Size& size) {
    const std::int64_t x = std::int64_t{chunk.x} * 16 + entity.position.x;
    const std::int64_t y = std::int64_t{entity.position.y} + kWorldFloorOffset;
    const std::int64_t z = std::int64_t{chunk.z} * 16 + entity.position.z;
    if (x < 0 || x >= size.x || y < 0 || y >= size.y || z < 0 || z >= size.z) return std::nullopt;
    return BlockPos{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)};
}

}  // namespace korvel
