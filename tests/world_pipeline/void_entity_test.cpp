// A placement leaves the world's block entity at a structure void whatever
// entity the file holds there: a file of voids with chests' entities at two
// void cells (written by prismarine-nbt, void_structure.js) placed over a
// sign and a bed of a world the game saved changes no block and no entity
// (both worlds read by world_blocks.py's own readers), the sign and the bed
// keep their ids, and the library opens the world again; placed into a new
// world it leaves no entity at all.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "korvel_shared.h"
#include "python_world_test.hpp"
#include "support/test_support.hpp"

namespace korvel::pipeline_test::void_entity {
namespace {

namespace fs = std::filesystem;

// Every block of either layer and every block entity's bytes that differ
// between two world folders; a folder of no world has none of either.
constexpr const char* kWorldDifferences = R"(
import os, sys
sys.path.insert(0, sys.argv[1])
from world_blocks import AIR, block_at, read_database, world_blocks, world_entities
def read(folder):
    if not os.path.isdir(os.path.join(folder, "db")):
        return {}, {}
    records = read_database(folder)
    return world_blocks(records), world_entities(records)
(old_blocks, old_entities), (new_blocks, new_entities) = read(sys.argv[2]), read(sys.argv[3])
blocks = sum(block_at(old_blocks.get(key), layer, i) != block_at(new_blocks.get(key), layer, i)
             for key in set(old_blocks) | set(new_blocks) for layer in (0, 1) for i in range(4096))
entities = sorted(p for p in set(old_entities) | set(new_entities) if old_entities.get(p) != new_entities.get(p))
print("blocks=%d entities=%s" % (blocks, entities))
)";

class VoidEntity : public PythonWorldTest {
protected:
    void SetUp() override {
        PythonWorldTest::SetUp();
        if (IsSkipped()) return;
        if (!fs::exists(testkit::node_modules_dir() / "prismarine-nbt")) GTEST_SKIP() << "prismarine-nbt missing";
    }

    // Voids of 4x2x3 with a chest's entity at the cells (1, 1, 0) and (3, 1, 2).
    fs::path voids_with_chests() {
        const fs::path file = temp / "voids.mcstructure";
        std::string output;
        EXPECT_EQ(testkit::run_command("node " + quoted(script("mcstructure/void_structure.js")) + " " +
                                           quoted(testkit::node_modules_dir().string()) + " write-voids " +
                                           quoted(file.string()) + " 4 2 3 1,1,0 3,1,2",
                                       &output),
                  0)
            << output;
        return file;
    }

    std::string differences(const fs::path& before, const fs::path& after) {
        return python("-c " + quoted(kWorldDifferences) + " " + quoted(script("world_pipeline")) + " " +
                      quoted(before.string()) + " " + quoted(after.string()));
    }

    // The library opens the placed world again; the ids of its entities at
    // the positions ("x y z"), "none" where it has none.
    std::vector<std::string> reopened_ids(const fs::path& world, const std::vector<std::string>& positions) {
        kr_reader* reader = kr_reader_open(ctx, world.string().c_str(), 0);
        EXPECT_NE(reader, nullptr) << kr_last_error(ctx);
        if (reader != nullptr) kr_reader_close(reader);
        std::istringstream listed(python(quoted(script("world_pipeline/world_entities.py")) + " " +
                                         quoted(world.string())));
        std::map<std::string, std::string> by_position;
        std::string x, y, z, id, items;
        while (listed >> x >> y >> z >> id >> items) by_position[x + " " + y + " " + z] = id;
        std::vector<std::string> ids;
        for (const std::string& position : positions) {
            const auto found = by_position.find(position);
            ids.push_back(found == by_position.end() ? "none" : found->second);
        }
        return ids;
    }
};

// The box's corner lies at block (560, 64, 96): subchunk (35, 4, 6).
TEST_F(VoidEntity, TheWorldsSignAndBedStayWithTheirEntities) {
    const fs::path fixture = testkit::fixtures_dir() / "worlds" / "game-1.16.100-v8.mcworld";
    KORVEL_REQUIRE_FIXTURE(fixture);
    const fs::path before = temp / "before";
    const fs::path after = temp / "after";
    ASSERT_EQ(testkit::run_command("unzip -q " + quoted(fixture.string()) + " -d " + quoted(before.string())), 0);
    ASSERT_EQ(testkit::run_command("cp -r " + quoted(before.string()) + " " + quoted(after.string())), 0);
    const fs::path input = voids_with_chests();
    ASSERT_EQ(kr_to_world_ex3(ctx, input.string().c_str(), after.string().c_str(), 35, 4, 6, 0, 0, 0, 1), 1)
        << kr_last_error(ctx);
    EXPECT_EQ(differences(before, after), "blocks=0 entities=[]\n");
    EXPECT_EQ(reopened_ids(after, {"561 65 96", "563 65 98"}), (std::vector<std::string>{"Sign", "Bed"}));
}

TEST_F(VoidEntity, ANewWorldGetsNoEntityAtAVoid) {
    const fs::path world = temp / "new-world";
    const fs::path input = voids_with_chests();
    ASSERT_EQ(kr_to_world_ex3(ctx, input.string().c_str(), world.string().c_str(), 35, 4, 6, 0, 0, 0, 1), 1)
        << kr_last_error(ctx);
    EXPECT_EQ(differences(temp / "no-world", world), "blocks=0 entities=[]\n");
}

}  // namespace
}  // namespace korvel::pipeline_test::void_entity
