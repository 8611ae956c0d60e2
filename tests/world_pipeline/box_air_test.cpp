// A file that holds every cell of its box places air in every 16-block
// section of the box, also in those where it has no block, and keeps the
// world's block (and its entity) only at a structure void; where the world
// stores no subchunk for an all-air section none is made. The structures and
// the solid worlds are written by Python (box_cells.py, sponge_files.py,
// entity_record_world.py) and the placed worlds read back by box_cells.py
// (world_blocks.py's own table reader and subchunk decoder) and plyvel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel_shared.h"
#include "python_world_test.hpp"
#include "support/test_support.hpp"

namespace korvel::pipeline_test::box_air {
namespace {

namespace fs = std::filesystem;

// Dirt in subchunks -4 to -2 of chunks (0, 0) and (1, 0), with a chest at a
// cell the structures below leave to the world (y -44) and one at a cell
// they fill with air (y -50).
constexpr const char* kSolidWorld =
    R"({"name": "solid", "subchunks": [[0, -4, 0, "minecraft:dirt"], [0, -3, 0, "minecraft:dirt"],)"
    R"( [0, -2, 0, "minecraft:dirt"], [1, -4, 0, "minecraft:dirt"], [1, -3, 0, "minecraft:dirt"],)"
    R"( [1, -2, 0, "minecraft:dirt"]], "records": [{"chunk": [0, 0], "entities": )"
    R"([[0, -44, 0, "Chest", 3], [0, -50, 0, "Chest", 5]]}]})";

class BoxAir : public PythonWorldTest {
protected:
    fs::path solid_world(const std::string& name) {
        const fs::path world = temp / name;
        python(quoted(script("world_adapter/entity_record_world.py")) + " " + quoted(kSolidWorld) + " " +
               quoted(world.string()));
        return world;
    }

    // An MCStructure of air of the size, with `cells` ([x, y, z, index]) set.
    fs::path mcstructure(const std::string& name, const std::string& size, const std::string& cells) {
        const fs::path file = temp / (name + ".mcstructure");
        python(quoted(script("world_pipeline/box_cells.py")) + " mcstructure " + quoted(file.string()) + " " + size +
               " " + quoted(cells));
        return file;
    }

    // A Sponge version 2 file, 1x32x1, of stone at the bottom and air above.
    fs::path sponge_stone_below_air(const std::string& name) {
        const fs::path file = temp / (name + ".schem");
        const std::string code = "import sys; sys.path.insert(0, sys.argv[1]); import sponge_files as s; "
                                 "s.sponge(sys.argv[2], 2, (1, 32, 1), [\"minecraft:air\", \"minecraft:stone\"], "
                                 "[1] + [0] * 31)";
        python("-c " + quoted(code) + " " + quoted(script("schem_world")) + " " + quoted(file.string()));
        return file;
    }

    // Places the file with its minimum corner at block (0, -64, 0).
    void place(const fs::path& input, const fs::path& world) {
        ASSERT_EQ(kr_to_world_ex3(ctx, input.string().c_str(), world.string().c_str(), 0, -4, 0, 0, 0, 0, 1), 1)
            << kr_last_error(ctx);
    }

    std::string column(const fs::path& world, int x) {
        return python(quoted(script("world_pipeline/box_cells.py")) + " column " + quoted(world.string()) + " " +
                      std::to_string(x) + " 0 -64 -17");
    }

    std::string entities(const fs::path& world) {
        return python(quoted(script("world_adapter/entity_record_world.py")) + " --list " + quoted(world.string()));
    }
};

// The box is y -64 to -33: subchunks -4 and -3; -2 above it stays dirt.
TEST_F(BoxAir, EveryAirCellOfTheBoxIsAirInBothSections) {
    struct Case {
        const char* name;
        std::string size;   // an MCStructure's; empty: the Sponge file
        std::string cells;  // an MCStructure's stone (1) and void (-1) cells
        int x;              // the column read back
        const char* column;
        const char* entities;
    };
    const std::vector<Case> cases = {
        {"stone in the lower section, a void in the upper", "1 32 1", "[[0, 0, 0, 1], [0, 20, 0, -1]]", 0,
         "-64 stone\n-63..-45 air\n-44 dirt\n-43..-33 air\n-32..-17 dirt\n", "0 -44 0 Chest 3\n"},
        {"stone in the upper section", "1 32 1", "[[0, 31, 0, 1]]", 0, "-64..-34 air\n-33 stone\n-32..-17 dirt\n",
         ""},
        {"a column of air beside the stone's", "17 32 1", "[[0, 0, 0, 1]]", 16, "-64..-33 air\n-32..-17 dirt\n", ""},
        {"Sponge: stone below air", "", "", 0, "-64 stone\n-63..-33 air\n-32..-17 dirt\n", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "case" + std::to_string(n++);
        const fs::path input = c.size.empty() ? sponge_stone_below_air(name) : mcstructure(name, c.size, c.cells);
        const fs::path world = solid_world(name + "-world");
        place(input, world);
        EXPECT_EQ(column(world, c.x), c.column);
        EXPECT_EQ(entities(world), c.entities);
    }
}

// In a new world an all-air section, or one of air and voids, makes no subchunk.
TEST_F(BoxAir, ANewWorldGetsNoSubchunkOfAirOnly) {
    const fs::path input = mcstructure("void-above", "1 32 1", "[[0, 0, 0, 1], [0, 20, 0, -1]]");
    const fs::path world = temp / "new-world";
    place(input, world);
    EXPECT_EQ(python(quoted(script("world_pipeline/box_cells.py")) + " subchunks " + quoted(world.string()) + " 0 0"),
              "-4\n");
    EXPECT_EQ(column(world, 0), "-64 stone\n-63..-49 air\n-48..-17 none\n");
}

}  // namespace
}  // namespace korvel::pipeline_test::box_air
