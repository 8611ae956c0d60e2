// A file of parts (a Litematic's regions, an AxiomBP's stored sections)
// writes the cells of each part, air where the part has no block, and the
// world keeps every cell between the parts, with its block entity; parts far
// apart cost no more than near ones. The files and the solid worlds are
// written by Python (box_cells.py, entity_record_world.py) and the placed
// worlds read back by box_cells.py (world_blocks.py's own table reader and
// subchunk decoder) and plyvel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel_shared.h"
#include "python_world_test.hpp"
#include "support/test_support.hpp"

namespace korvel::pipeline_test::part_cells {
namespace {

namespace fs = std::filesystem;

class PartCells : public PythonWorldTest {
protected:
    // A world whose subchunks `subchunks` ([cx, y, cz, name] each) hold one
    // block throughout, with chests at `entities` ([x, y, z, id, items]) of
    // chunk (0, 0), or no record for none.
    fs::path world(const std::string& name, const std::string& subchunks, const std::string& entities) {
        const fs::path folder = temp / name;
        const std::string records = entities.empty() ? "[]" : R"([{"chunk": [0, 0], "entities": )" + entities + "}]";
        const std::string layout = R"({"name": "floor", "subchunks": )" + subchunks + R"(, "records": )" + records + "}";
        python(quoted(script("world_adapter/entity_record_world.py")) + " " + quoted(layout) + " " +
               quoted(folder.string()));
        return folder;
    }

    // A file of the kind ("litematic" or "axiombp") box_cells.py writes of the parts.
    fs::path file(const std::string& name, const std::string& kind, const std::string& parts) {
        const fs::path out = temp / (name + (kind == "litematic" ? ".litematic" : ".bp"));
        python(quoted(script("world_pipeline/box_cells.py")) + " " + kind + " " + quoted(out.string()) + " " +
               quoted(parts));
        return out;
    }

    std::string column(const fs::path& world, int x, int y0, int y1) {
        return python(quoted(script("world_pipeline/box_cells.py")) + " column " + quoted(world.string()) + " " +
                      std::to_string(x) + " 0 " + std::to_string(y0) + " " + std::to_string(y1));
    }

    std::string entities(const fs::path& world) {
        return python(quoted(script("world_adapter/entity_record_world.py")) + " --list " + quoted(world.string()));
    }
};

struct ColumnRead {
    int x;
    int y0;
    int y1;
    const char* blocks;
};

// Each file is placed with its least corner at block (0, -64, 0).
TEST_F(PartCells, EachPartWritesItsCellsAndTheWorldKeepsTheRest) {
    // Bedrock under the first 13 chunks along x; chests beside region r0 and in it.
    const std::string floor_of_13 = [] {
        std::string list = "[";
        for (int cx = 0; cx < 13; ++cx) list += (cx ? ", [" : "[") + std::to_string(cx) + R"(, -4, 0, "minecraft:bedrock"])";
        return list + "]";
    }();
    const std::string chests = R"([[2, -64, 0, "Chest", 3], [1, -63, 1, "Chest", 5]])";
    // Dirt in subchunks -4 to -2 of chunk 0, a chest in the section no part names.
    const std::string dirt = R"([[0, -4, 0, "minecraft:dirt"], [0, -3, 0, "minecraft:dirt"], [0, -2, 0, "minecraft:dirt"]])";
    const std::string chest_between = R"([[0, -40, 0, "Chest", 4]])";
    // Dirt in subchunks -4 and -2 of chunk 0: none stored between them.
    const std::string dirt_apart = R"([[0, -4, 0, "minecraft:dirt"], [0, -2, 0, "minecraft:dirt"]])";
    struct Case {
        const char* name;
        const char* kind;
        const char* parts;
        std::string subchunks;
        std::string entities;
        std::vector<ColumnRead> columns;
        const char* kept_entities;
    };
    const std::vector<Case> cases = {
        {"two 2x2x2 stone regions 200 blocks apart",
         "litematic",
         "[[0, 0, 0, 2, 2, 2], [200, 0, 0, 2, 2, 2]]",
         floor_of_13,
         chests,
         {{1, -64, -49, "-64..-63 stone\n-62..-49 bedrock\n"},
          {2, -64, -49, "-64..-49 bedrock\n"},
          {100, -64, -49, "-64..-49 bedrock\n"},
          {200, -64, -49, "-64..-63 stone\n-62..-49 bedrock\n"}},
         "2 -64 0 Chest 3\n"},
        {"two regions two billion blocks apart",
         "litematic",
         "[[0, 0, 0, 1, 1, 1], [2000000000, 0, 0, 1, 1, 1]]",
         floor_of_13,
         chests,
         {{0, -64, -62, "-64 stone\n-63..-62 bedrock\n"}, {1, -64, -62, "-64..-62 bedrock\n"}},
         "2 -64 0 Chest 3\n1 -63 1 Chest 5\n"},
        {"a region of air over a subchunk the world does not store",
         "litematic",
         R"([[0, 0, 0, 16, 16, 16], [0, 16, 0, 16, 32, 16, "minecraft:air"]])",
         dirt_apart,
         "",
         {{0, -64, -17, "-64..-49 stone\n-48..-33 none\n-32..-17 air\n"}},
         ""},
        {"AxiomBP sections of stone, of air, and one thirty million blocks away",
         "axiombp",
         R"([[0, 0, 0, "minecraft:stone"], [0, 2, 0, "minecraft:air"], [1874999, 23, 0, "minecraft:stone"]])",
         dirt,
         chest_between,
         {{0, -64, -1, "-64..-49 stone\n-48..-33 dirt\n-32..-17 air\n-16..-1 none\n"},
          {29999984, 302, 319, "302..303 none\n304..319 stone\n"}},
         "0 -40 0 Chest 4\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "case" + std::to_string(n++);
        const fs::path input = file(name, c.kind, c.parts);
        const fs::path placed = world(name + "-world", c.subchunks, c.entities);
        ASSERT_EQ(kr_to_world_ex3(ctx, input.string().c_str(), placed.string().c_str(), 0, -4, 0, 0, 0, 0, 1), 1)
            << kr_last_error(ctx);
        for (const ColumnRead& read : c.columns) {
            SCOPED_TRACE("x " + std::to_string(read.x));
            EXPECT_EQ(column(placed, read.x, read.y0, read.y1), read.blocks);
        }
        EXPECT_EQ(entities(placed), c.kept_entities);
    }
}

}  // namespace
}  // namespace korvel::pipeline_test::part_cells
