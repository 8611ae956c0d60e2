#pragma once
// Plain value types of the chunk frame shared by every reader, writer and the
// world pipeline. A structure block at (x, y, z), offset applied, lies in chunk
// (floor(x/16), floor(z/16)), subchunk key floor(y/16) - 4, at frame-order
// index (ly*16 + lz)*16 + lx; native (world library) order is (lx*16 + ly)*16 + lz.
#include <array>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/subchunk_allocator.hpp"

namespace korvel {

using StructureId = std::uint8_t;

struct Size {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct BlockPos {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    friend bool operator==(const BlockPos&, const BlockPos&) = default;
};

struct ChunkPos {
    std::int32_t x = 0;
    std::int32_t z = 0;
    friend bool operator==(const ChunkPos&, const ChunkPos&) = default;
};

struct ChunkPosHash {
    std::size_t operator()(const ChunkPos& pos) const noexcept {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(pos.x)) << 32) |
                                        static_cast<std::uint32_t>(pos.z));
    }
};

struct SubChunkPos {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    friend bool operator==(const SubChunkPos&, const SubChunkPos&) = default;
};

// The overworld's height range: subchunks -4 to 19, blocks -64 to 319.
inline constexpr std::int32_t kLowestSubChunkY = -4;
inline constexpr std::int32_t kHighestSubChunkY = 19;
inline constexpr std::int32_t kLowestBlockY = kLowestSubChunkY * 16;
inline constexpr std::int32_t kHighestBlockY = kHighestSubChunkY * 16 + 15;

// Structure height 0 lies on the world floor, 64 blocks below world height 0:
// a frame height is a structure height less this offset.
inline constexpr std::int32_t kWorldFloorOffset = -kLowestBlockY;

constexpr std::size_t kSubChunkVolume = 4096;
using BlockLayer = std::array<std::uint32_t, kSubChunkVolume>;

// What each layer of a new subchunk starts as.
struct LayerFills {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
};

struct SubChunkBlocks {
    std::array<BlockLayer, 2> layers;

    SubChunkBlocks() : layers{} {}
    // Writes each layer once, where zeroing first would write it twice.
    explicit SubChunkBlocks(LayerFills fills) {
        layers[0].fill(fills.first);
        layers[1].fill(fills.second);
    }
};
static_assert(sizeof(SubChunkBlocks) >= kRecycledNodeMinBytes);

using SubChunkMap = std::unordered_map<std::int32_t, SubChunkBlocks, std::hash<std::int32_t>,
                                       std::equal_to<std::int32_t>,
                                       SubChunkAllocator<std::pair<const std::int32_t, SubChunkBlocks>>>;

// A layer-0 cell that holds no block of the structure (a structure void).
// A placement keeps the world's block there: the columns a structure hands
// to it say so by `ChunkData::holds_kept_cells`. A conversion hands it only
// to a target that says "no block" itself (IStructure::set_no_block_stand_in).
inline constexpr std::uint32_t kKeptCellId = 0xFFFFFFFFu;

struct ChunkData {
    SubChunkMap subchunks;
    bool native_layout = false;
    bool holds_kept_cells = false;

    ChunkData() = default;
    ChunkData(const ChunkData&) = default;
    ChunkData& operator=(const ChunkData&) = default;
    ChunkData(ChunkData&& other) noexcept
        : subchunks(std::move(other.subchunks)),
          native_layout(other.native_layout),
          holds_kept_cells(other.holds_kept_cells) {
        other.subchunks.clear();
    }
    ChunkData& operator=(ChunkData&& other) noexcept {
        subchunks = std::move(other.subchunks);
        other.subchunks.clear();
        native_layout = other.native_layout;
        holds_kept_cells = other.holds_kept_cells;
        return *this;
    }
};

struct BlockEntity {
    BlockPos position;
    std::vector<std::uint8_t> nbt;  // one compound, little-endian NBT, empty root name
};

struct StreamedChunk {
    ChunkPos pos;
    ChunkData data;
    std::vector<BlockEntity> block_entities;
};

using ChunkDataMap = std::unordered_map<ChunkPos, ChunkData, ChunkPosHash>;
using BlockEntityMap = std::unordered_map<ChunkPos, std::vector<BlockEntity>, ChunkPosHash>;

std::int32_t chunk_count_x(const Size& size);
std::int32_t chunk_count_z(const Size& size);
std::int64_t saturating_volume(const Size& size);

constexpr std::int64_t floor_div16(std::int64_t v) { return v >= 0 ? v / 16 : -((-(v + 1)) / 16) - 1; }
constexpr std::int64_t floor_mod16(std::int64_t v) { return v - floor_div16(v) * 16; }

ChunkPos chunk_pos_of_block(const BlockPos& pos);

// The extent a chunk grid covers once an offset is set: base + |offset| per
// axis, summed in 64 bits and capped at INT32_MAX instead of wrapping.
// `capped` reports whether any axis hit the cap.
Size extent_with_offset(const Size& base, const BlockPos& offset, bool* capped = nullptr);

// Subchunk key of a structure height (offset applied).
constexpr std::int64_t subchunk_key_of_height(std::int64_t y) { return floor_div16(y) - 4; }

constexpr std::uint32_t frame_layer_index(std::uint32_t lx, std::uint32_t ly, std::uint32_t lz) {
    return (ly * 16 + lz) * 16 + lx;
}
constexpr std::uint32_t native_layer_index(std::uint32_t lx, std::uint32_t ly, std::uint32_t lz) {
    return (lx * 16 + ly) * 16 + lz;
}

}  // namespace korvel
