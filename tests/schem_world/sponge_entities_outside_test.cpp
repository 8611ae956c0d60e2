// Sponge files of every version whose block entities list one outside the
// blocks, as the Schematic reader already treats them: it is neither read
// nor placed, where it would land on a block of the world around the file.
// The one inside is both. Files by sponge_files.py, the world read back by
// world_entities.py.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"

namespace korvel::schem_world_test {
namespace {

namespace fs = std::filesystem;

TEST(SpongeEntitiesOutsideTheBlocks, AreNeitherReadNorPlaced) {
    kr_context* ctx = testkit::full_assets_context();
    ASSERT_NE(ctx, nullptr);
    testkit::TempDir temp;
    const std::string files = (testkit::source_dir() / "tests/schem_world/sponge_files.py").string();
    const std::string entities = (testkit::source_dir() / "tests/world_pipeline/world_entities.py").string();
    for (const int version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        const fs::path file = temp / ("campfires-v" + std::to_string(version) + ".schem");
        ASSERT_EQ(testkit::run_command("/usr/bin/python3 '" + files + "' campfires " + std::to_string(version) + " '" +
                                       file.string() + "'"),
                  0);

        auto structure = open_structure(file, ctx->registry, OpenOptions{});
        ASSERT_TRUE(structure.ok) << structure.error;
        ASSERT_EQ(structure.value->size(), (Size{1, 41, 9}));
        const std::vector<ChunkPos> column{{0, 0}};
        const auto read = structure.value->get_block_entities(column);
        ASSERT_TRUE(read.ok) << read.error;
        const std::vector<BlockEntity>& listed = read.value.at(ChunkPos{0, 0});
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].position.x, 0);
        EXPECT_EQ(listed[0].position.z, 3);

        const fs::path world = temp / ("world-v" + std::to_string(version));
        ASSERT_EQ(kr_to_world(ctx, file.string().c_str(), world.string().c_str(), 0, 0, 0), 1) << kr_last_error(ctx);
        std::string placed;
        ASSERT_EQ(testkit::run_command("/usr/bin/python3 '" + entities + "' '" + world.string() + "'", &placed), 0)
            << placed;
        EXPECT_EQ(placed, "0 11 3 Campfire 0\n");
    }
}

}  // namespace
}  // namespace korvel::schem_world_test
