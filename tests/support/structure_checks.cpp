/*
 * Reads a structure's blocks through its chunk interface into a map by position, and provokes the
 * refusal of an export from a world. The column list feeds one chunk request, whose answer is
 * flattened into the map. Failed expectations are recorded and the helpers still return what they
 * have.
 */
#include "support/structure_checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace korvel::testkit {

std::string read_from_world_error(IStructure& structure) {
    // Every load fails, so a structure that did try to read the world would get "no world" instead
    // of giving its own message.
    class NoWorld final : public WorldSource {
    public:
        Result<ChunkData> load_chunk(ChunkPos) override { return make_failure<ChunkData>("no world"); }
        Result<std::vector<BlockEntity>> load_block_entities(ChunkPos) override {
            return make_failure<std::vector<BlockEntity>>("no world");
        }
    } world;
    const Result<void> exported = structure.read_from_world(world, BlockBox{}, ConversionCallbacks{});
    EXPECT_FALSE(exported.ok);
    return exported.error;
}

std::map<BlockPosition, std::uint32_t> chunk_map_blocks(const ChunkDataMap& chunks, std::uint32_t air,
                                                        std::size_t layer) {
    std::map<BlockPosition, std::uint32_t> blocks;
    for (const auto& [pos, chunk] : chunks) {
        for (const auto& [key, sub] : chunk.subchunks) {
            for (std::uint32_t i = 0; i < kSubChunkVolume; ++i) {
                if (sub.layers[layer][i] == air) continue;
                const auto lx = static_cast<std::int32_t>(i % 16), lz = static_cast<std::int32_t>((i / 16) % 16),
                           ly = static_cast<std::int32_t>(i / 256);
                // The key is moved up by 4 so that subchunk -4 starts at height 0; x and z keep
                // the sign of their column, so column -1 covers -16 to -1.
                blocks[{pos.x * 16 + lx, (key + 4) * 16 + ly, pos.z * 16 + lz}] = sub.layers[layer][i];
            }
        }
    }
    return blocks;
}

std::vector<ChunkPos> all_columns(const IStructure& structure) {
    const Size size = structure.size();
    const BlockPos offset = structure.offset();
    // The size grows by |offset|, so a negative offset's columns start below 0.
    const auto first = [](std::int32_t o) { return static_cast<std::int32_t>(floor_div16(std::min(0, o))); };
    std::vector<ChunkPos> all;
    // An offset of -20 starts at column -2. The extra column covers a start inside a column: 18
    // blocks from -1 reach 16 and touch columns -1, 0 and 1, though 18 blocks fit in two. Columns
    // beyond the structure may be listed as well.
    for (std::int32_t cx = first(offset.x); cx < first(offset.x) + chunk_count_x(size) + 1; ++cx) {
        for (std::int32_t cz = first(offset.z); cz < first(offset.z) + chunk_count_z(size) + 1; ++cz) {
            all.push_back({cx, cz});
        }
    }
    return all;
}

std::map<BlockPosition, std::uint32_t> structure_chunk_blocks(const IStructure& structure, std::uint32_t air,
                                                              std::size_t layer) {
    const auto chunks = structure.get_chunks(all_columns(structure));
    EXPECT_TRUE(chunks.ok) << chunks.error;
    return chunk_map_blocks(chunks.value, air, layer);
}

}  // namespace korvel::testkit
