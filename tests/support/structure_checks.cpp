#include "support/structure_checks.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvel::testkit {

std::string read_from_world_error(IStructure& structure) {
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

std::map<BlockPosition, std::uint32_t> chunk_map_blocks(const ChunkDataMap& chunks, std::uint32_t air) {
    std::map<BlockPosition, std::uint32_t> blocks;
    for (const auto& [pos, chunk] : chunks) {
        for (const auto& [key, sub] : chunk.subchunks) {
            for (std::uint32_t i = 0; i < kSubChunkVolume; ++i) {
                if (sub.layers[0][i] == air) continue;
                const auto lx = static_cast<std::int32_t>(i % 16), lz = static_cast<std::int32_t>((i / 16) % 16),
                           ly = static_cast<std::int32_t>(i / 256);
                blocks[{pos.x * 16 + lx, (key + 4) * 16 + ly, pos.z * 16 + lz}] = sub.layers[0][i];
            }
        }
    }
    return blocks;
}

}  // namespace korvel::testkit
