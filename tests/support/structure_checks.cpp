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

}  // namespace korvel::testkit
