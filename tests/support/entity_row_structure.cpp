/*
 * Serves a row of cells along x as chunk data and block entities, so a writer can ask for them
 * chunk by chunk. Both requests cut the same cells into windows of sixteen, so an entity and its
 * block agree on their place. Block entities leave as little-endian NBT bytes with their place
 * filled in.
 */
#include "support/entity_row_structure.hpp"

#include <algorithm>
#include <sstream>

#include "nbt/io/stream_writer.hpp"

namespace korvel::testkit {
namespace {

std::vector<std::uint8_t> little_endian_bytes(const nbt::tag_compound& compound) {
    std::ostringstream out(std::ios::binary);
    nbt::io::stream_writer(out, endian::little).write_tag("", compound);
    const std::string bytes = out.str();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

EntityRowStructure::EntityRowStructure(std::vector<EntityRowCell> cells, std::uint32_t air)
    : cells_(std::move(cells)), air_(air) {}

Result<ChunkDataMap> EntityRowStructure::get_chunks(std::span<const ChunkPos> positions) const {
    ChunkDataMap chunks;
    for (const ChunkPos& pos : positions) {
        ChunkData& chunk = chunks[pos];
        // With 20 cells, chunk 1 starts at x 16 and is filled; chunk 2 would start at 32 and keeps
        // the empty entry made above.
        if (pos.z != 0 || pos.x < 0 || pos.x * 16 >= static_cast<std::int32_t>(cells_.size())) continue;
        // The row lies at the structure's y 0, which is world y -64, hence subchunk -4. Both
        // layers start as air, so only the row's own places differ.
        SubChunkBlocks& blocks = chunk.subchunks.try_emplace(-4, LayerFills{air_, air_}).first->second;
        const std::size_t end = std::min(cells_.size(), static_cast<std::size_t>(pos.x) * 16 + 16);
        for (std::size_t x = static_cast<std::size_t>(pos.x) * 16; x < end; ++x) {
            const std::uint32_t at = frame_layer_index(static_cast<std::uint32_t>(x % 16), 0, 0);
            blocks.layers[0][at] = cells_[x].block;
            blocks.layers[1][at] = cells_[x].second_layer;
        }
    }
    return make_value(std::move(chunks));
}

Result<BlockEntityMap> EntityRowStructure::get_block_entities(std::span<const ChunkPos> positions) const {
    BlockEntityMap entities;
    for (const ChunkPos& pos : positions) {
        std::vector<BlockEntity>& list = entities[pos];
        // Chunks past the row need no check here: their first x is not below end, so the loop does
        // not run.
        if (pos.z != 0 || pos.x < 0) continue;
        const std::size_t end = std::min(cells_.size(), static_cast<std::size_t>(pos.x) * 16 + 16);
        for (std::size_t x = static_cast<std::size_t>(pos.x) * 16; x < end; ++x) {
            if (!cells_[x].entity) continue;
            // A copy, so the place is never written into the cell itself.
            nbt::tag_compound placed = *cells_[x].entity;
            // The tag takes x in the whole row, the BlockPos below x within the chunk: cell 18
            // gives 18 here and 2 there.
            placed.put("x", static_cast<std::int32_t>(x));
            placed.put("y", std::int32_t{0});
            placed.put("z", std::int32_t{0});
            // Entity places hold y in the chunk frame, 64 below the structure's.
            list.push_back(BlockEntity{BlockPos{static_cast<std::int32_t>(x % 16), -kWorldFloorOffset, 0},
                                       little_endian_bytes(placed)});
        }
    }
    return make_value(std::move(entities));
}

Result<std::size_t> EntityRowStructure::count_non_air_blocks() const {
    // Only the first layer counts: a cell with air there and water in the second adds nothing.
    return make_value(static_cast<std::size_t>(
        std::count_if(cells_.begin(), cells_.end(), [&](const EntityRowCell& cell) { return cell.block != air_; })));
}

}  // namespace korvel::testkit
