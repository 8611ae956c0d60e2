#pragma once
// The world-side interfaces that structures write into and read from, and the
// plain records that travel across them. The world adapter implements them.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/result.hpp"
#include "core/value_types.hpp"

namespace korvel {

struct BlockState;

// Inclusive box of block positions.
struct BlockBox {
    std::int32_t min_x = 0;
    std::int32_t min_y = 0;
    std::int32_t min_z = 0;
    std::int32_t max_x = 0;
    std::int32_t max_y = 0;
    std::int32_t max_z = 0;
    friend bool operator==(const BlockBox&, const BlockBox&) = default;
};

// One subchunk in palette form. `shared_palette`, when set, is the palette in
// use and `palette` is ignored; indices are in world order x*256 + y*16 + z.
struct SubChunkPaletteData {
    std::int32_t y = 0;  // subchunk key in the chunk frame (structure bottom is -4)
    std::vector<BlockState> palette;
    std::shared_ptr<const std::vector<BlockState>> shared_palette;
    std::vector<std::uint16_t> indices;
};

// A chunk column queued for a world write; refers to the column and its
// block entities, which must outlive the call that receives the record.
struct ChunkWrite {
    ChunkPos pos;
    const ChunkData* data = nullptr;
    // Absolute world block positions; stored with the column's blocks.
    std::span<const BlockEntity> block_entities{};
    // World subchunks (bit y - kLowestSubChunkY) the column holds no subchunk
    // for whose cells in the placement box are air: written over what the
    // world stores there, and not at all where it stores nothing.
    std::uint32_t cleared_subchunks = 0;
};

// One encoded subchunk payload ready for the database.
struct EncodedSubChunkData {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::vector<std::uint8_t> payload;
    // Cells (library order) the payload keeps as the world stored them, so
    // their stored block entities stay too.
    std::vector<std::uint16_t> kept_cells;
};

class WorldTarget {
public:
    virtual ~WorldTarget() = default;
    virtual Result<void> save_chunk(ChunkPos pos, const ChunkData& data) = 0;
    // Stores each record's blocks and block entities; the world adapter
    // stores a call's records in one database write.
    virtual Result<void> save_chunks(std::span<const ChunkWrite> chunks) = 0;
    // Positions are absolute world block positions.
    virtual Result<void> save_block_entities(ChunkPos pos, std::span<const BlockEntity> entities) = 0;
};

class WorldSource {
public:
    virtual ~WorldSource() = default;
    virtual Result<ChunkData> load_chunk(ChunkPos pos) = 0;
    virtual Result<std::vector<BlockEntity>> load_block_entities(ChunkPos pos) = 0;
};

}  // namespace korvel
