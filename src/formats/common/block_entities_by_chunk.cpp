/*
 * Converts positions between a structure and its chunks in both directions. Both
 * block_entities_by_chunk overloads share one template, which first makes an entry for each asked
 * chunk and then files the entities whose chunk it finds there. Sums are formed in 64 bits and
 * narrowed only once they are known to fit. structure_position_of takes no offset, so it undoes
 * only a conversion made with offset zero.
 */
#include "formats/common/block_entities_by_chunk.hpp"

#include <cstdint>
#include <limits>
#include <utility>

namespace korvel {

std::optional<ChunkCell> chunk_cell_of(const BlockPos& at, const BlockPos& offset) {
    const std::int64_t x = std::int64_t{at.x} + offset.x;
    const std::int64_t y = std::int64_t{at.y} + offset.y - kWorldFloorOffset;
    const std::int64_t z = std::int64_t{at.z} + offset.z;
    // Only y needs the check: x and z are sums of two int32 values, and divided by 16 they are at
    // most 2^28 in size.
    if (y < std::numeric_limits<std::int32_t>::min() || y > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return ChunkCell{ChunkPos{static_cast<std::int32_t>(floor_div16(x)), static_cast<std::int32_t>(floor_div16(z))},
                     BlockPos{static_cast<std::int32_t>(floor_mod16(x)), static_cast<std::int32_t>(y),
                              static_cast<std::int32_t>(floor_mod16(z))}};
}

namespace {

// `Entities` a span of const entities, whose bytes are copied, or a vector
// whose bytes are moved.
template <typename Entities>
BlockEntityMap sorted_into_chunks(Entities& entities, const BlockPos& offset, std::span<const ChunkPos> positions) {
    BlockEntityMap chunks;
    // A position asked for twice still gets one entry.
    for (const ChunkPos& pos : positions) chunks.try_emplace(pos);
    for (auto& entity : entities) {
        const std::optional<ChunkCell> cell = chunk_cell_of(entity.position, offset);
        if (!cell) continue;
        const auto found = chunks.find(cell->chunk);
        // Elements of the span are const, so std::move cannot empty them and the bytes are copied;
        // from the vector they are moved out.
        if (found != chunks.end()) found->second.push_back(BlockEntity{cell->local, std::move(entity.nbt)});
    }
    return chunks;
}

}  // namespace

BlockEntityMap block_entities_by_chunk(std::span<const BlockEntity> entities, const BlockPos& offset,
                                       std::span<const ChunkPos> positions) {
    return sorted_into_chunks(entities, offset, positions);
}

BlockEntityMap block_entities_by_chunk(std::vector<BlockEntity>&& entities, const BlockPos& offset,
                                       std::span<const ChunkPos> positions) {
    // The named parameter is an lvalue here, so the template works on the caller's own vector.
    return sorted_into_chunks(entities, offset, positions);
}

std::optional<BlockPos> structure_position_of(ChunkPos chunk, const BlockEntity& entity, const Size& size) {
    const std::int64_t x = std::int64_t{chunk.x} * 16 + entity.position.x;
    const std::int64_t y = std::int64_t{entity.position.y} + kWorldFloorOffset;
    const std::int64_t z = std::int64_t{chunk.z} * 16 + entity.position.z;
    // The far side is exclusive: chunk 1 with local x 3 gives 19, which is inside a size of 20 but
    // outside one of 19.
    if (x < 0 || x >= size.x || y < 0 || y >= size.y || z < 0 || z >= size.z) return std::nullopt;
    return BlockPos{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)};
}

}  // namespace korvel
