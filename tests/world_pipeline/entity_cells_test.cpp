// Block entities one to a cell and each world record within the call's
// budget: duplicates in a world record read as a source, in a structure's
// list and in the record a placement writes over leave the later entity
// alone; a record that describes more than the budget is refused where it is
// read as a source and where a placement reads it to keep what it does not
// replace. Worlds are built by entity_record_world.py (plyvel, not the
// library) and read back by two independent readers: world_entities.py (its
// own table reader) and plyvel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/format_ids.hpp"
#include "core/options.hpp"
#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/held_entities.hpp"
#include "support/test_support.hpp"
#include "world/mcworld_structure.hpp"
#include "python_world_test.hpp"
#include "world_fixture.hpp"

namespace korvel::pipeline_test::entity_cells {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSmallBudget = 256 * 1024;
const std::string kBudgetRefusal = "NBT tag tree exceeds soft_memory_budget (262144 bytes)";

// The selection of every source world here: the bottom subchunk of chunk 0, 0.
constexpr const char* kSourceName = "source@[0,-64,0]~[15,-49,15]";

class EntityCells : public PythonWorldTest {
protected:
    std::string run(const char* name, const std::string& arguments) {
        return python(quoted(script(name)) + " " + arguments);
    }

    // A world (or, with "archive", an .mcworld) of entity_record_world.py's layout.
    fs::path make_world(const std::string& name, const std::string& layout) {
        const fs::path world = temp / name;
        run("world_adapter/entity_record_world.py",
            quoted(layout) + " " + quoted(world.string()));
        return world;
    }

    // A source world of one stone subchunk at the bottom of chunk 0, 0 whose record lists `entities`.
    fs::path source_world(const std::string& name, const std::string& entities, int repeat = 1) {
        return make_world(name, std::string("{\"name\": \"") + kSourceName +
                                    "\", \"subchunks\": [[0, -4, 0, \"minecraft:stone\"]], \"records\": "
                                    "[{\"chunk\": [0, 0], \"entities\": " + entities +
                                    ", \"repeat\": " + std::to_string(repeat) + "}]}");
    }

    // A Sponge file of one chest cell at [0,0,0] listing a chest of each count of diamonds, in order.
    fs::path stacked_chests(const std::string& name, const std::string& counts) {
        const fs::path file = temp / name;
        const std::string code = "import sys; sys.path.insert(0, sys.argv[1]); import sponge_files as s; "
                                   "s.sponge(sys.argv[2], 2, (1, 1, 1), [\"minecraft:chest\"], [0], "
                                   "[((0, 0, 0), \"minecraft:chest\", s.diamonds(n)) for n in [" + counts + "]])";
        python("-c " + quoted(code) + " " + quoted(script("schem_world")) + " " + quoted(file.string()));
        return file;
    }

    // The world's entities as both independent readers see them; they must agree.
    std::string entities(const fs::path& world) {
        const std::string ours =
            run("world_pipeline/world_entities.py", quoted(world.string()));
        const std::string plyvel = run("world_adapter/entity_record_world.py",
                                       "--list " + quoted(world.string()));
        EXPECT_EQ(ours, plyvel);
        return ours;
    }

    // Places `input` with its minimum corner at block (0, -64, 0).
    bool place(const fs::path& input, const fs::path& world, std::uint64_t budget = 0) {
        return kr_to_world_ex3(ctx, input.string().c_str(), world.string().c_str(), 0, -4, 0, 0, budget, 0, 1) == 1;
    }
};

// Entities are "x y z id items" as the readers list them; a chest of n items
// is [x, y, z, "Chest", n] in a layout.
TEST_F(EntityCells, TheLaterEntityAtACellIsTheOneThatStays) {
    struct Case {
        const char* road;
        std::string source_entities;  // a source world's record, else the stacked chests' counts
        int repeat;
        std::string target_entities;  // a target world's record; empty: a new world
        const char* placed;
    };
    const std::vector<Case> cases = {
        {"world record as source, two at a cell", R"([[1,-64,1,"Chest",1],[1,-64,1,"Chest",2]])", 1, "",
         "1 -64 1 Chest 2\n"},
        {"world record as source, three at a cell among another",
         R"([[1,-64,1,"Chest",1],[2,-64,2,"Chest",5],[1,-64,1,"Chest",2],[1,-64,1,"Chest",3]])", 1, "",
         "1 -64 1 Chest 3\n2 -64 2 Chest 5\n"},
        {"world record as source, a pair listed 1,000 times", R"([[1,-64,1,"Chest",1],[1,-64,1,"Chest",2]])", 1000,
         "", "1 -64 1 Chest 2\n"},
        {"Schem of three chests at one cell", "1, 2, 3", 0, "", "0 -64 0 Chest 3\n"},
        {"placed onto a cell whose record holds two", "4", 0,
         R"([[0,-64,0,"Chest",7],[5,-64,5,"Chest",9],[0,-64,0,"Chest",8]])", "5 -64 5 Chest 9\n0 -64 0 Chest 4\n"},
        {"placed beside a cell whose record holds two", "4", 0, R"([[5,-64,5,"Chest",7],[5,-64,5,"Chest",8]])",
         "5 -64 5 Chest 8\n0 -64 0 Chest 4\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.road);
        const std::string name = "case" + std::to_string(n++);
        const fs::path source = c.repeat > 0 ? source_world(name + "-source", c.source_entities, c.repeat)
                                             : stacked_chests(name + ".schem", c.source_entities);
        const fs::path target =
            c.target_entities.empty()
                ? temp / (name + "-target")
                : make_world(name + "-target", R"({"name": "target", "subchunks": [[0, -4, 0, "minecraft:dirt"]],)"
                                               R"( "records": [{"chunk": [0, 0], "entities": )" +
                                                   c.target_entities + "}]}");
        ASSERT_TRUE(place(source, target)) << kr_last_error(ctx);
        EXPECT_EQ(entities(target), c.placed);
    }
}

// A count walks a world's records in place, without trees, and sees what
// the tree walk keeps: one entity a cell, the later one (here of another
// kind and without items, so that keeping the earlier would show).
TEST_F(EntityCells, ACountSeesWhatTheTreeWalkKeeps) {
    const struct {
        const char* entities;
        int repeat;
        std::size_t cells;
    } cases[] = {
        {R"([[1,-64,1,"Chest",1],[1,-64,1,"Barrel",0]])", 1, 1},
        {R"([[1,-64,1,"Chest",1],[2,-64,2,"Chest",5],[1,-64,1,"Chest",2],[1,-64,1,"Hopper",0]])", 1, 2},
        {R"([[1,-64,1,"Chest",1],[1,-64,1,"Barrel",0]])", 1000, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entities);
        const fs::path world = source_world("count" + std::to_string(n++), c.entities, c.repeat);
        Result<StructureHandle> opened = open_structure(world, ctx->registry, OpenOptions{});
        ASSERT_TRUE(opened.ok) << opened.error;
        const testkit::HeldEntitiesSeen own = testkit::held_entities_seen(*opened.value, testkit::HeldEntityRoad::OwnVisit);
        EXPECT_EQ(own, testkit::held_entities_seen(*opened.value, testkit::HeldEntityRoad::BedrockBytes));
        EXPECT_EQ(own.size(), c.cells);
    }
}

// The crafted world of many small chests in one record, scaled to a small
// budget: 10,000 compounds of one cell (400 KB), or 2,000 chests of one item
// at distinct cells (174 KB of record, more than the rest of the budget once
// read). Read as a source each is refused at the budget, and read at the
// default budget; placed as a source, the target world stays as it was.
TEST_F(EntityCells, ASourceRecordPastTheBudgetIsRefused) {
    struct Case {
        const char* record;
        std::string layout;
        std::size_t entities_at_default_budget;
    };
    const std::vector<Case> cases = {
        {"one cell", R"({"chunk": [0, 0], "entities": [[1,-64,1,"Chest",0]], "repeat": 10000})", 1},
        {"distinct cells", R"({"chunk": [0, 0], "cells": 2000})", 2000},
    };
    InstalledRegistry installed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const fs::path crafted = make_world(std::string("crafted-") + c.record + ".mcworld",
                                            std::string(R"({"name": ")") + kSourceName +
                                                R"(", "archive": true, "subchunks": [[0, -4, 0, "minecraft:stone"]],)"
                                                R"( "records": [)" + c.layout + "]}");
        const ChunkPos origin{0, 0};
        for (const std::uint64_t budget : {kSmallBudget, kDefaultSoftMemoryBudget}) {
            McWorldStructure structure(installed.registry);
            structure.set_spool_options(true, temp / "spool", 0);
            structure.set_soft_memory_budget(budget);
            ASSERT_TRUE(structure.read(crafted).ok);
            const auto read = structure.get_block_entities(std::span<const ChunkPos>(&origin, 1));
            if (budget == kSmallBudget) {
                ASSERT_FALSE(read.ok);
                EXPECT_EQ(read.error, "MCWorld 解析区块方块实体 NBT (0, 0) 失败: " + kBudgetRefusal);
            } else {
                ASSERT_TRUE(read.ok) << read.error;
                EXPECT_EQ(read.value.at(origin).size(), c.entities_at_default_budget);
            }
        }

        const fs::path target = make_world(std::string("kept-") + c.record,
                                           R"({"name": "target", "records": [{"chunk": [0, 0], )"
                                           R"("entities": [[5,-64,5,"Chest",9]]}]})");
        EXPECT_FALSE(place(crafted, target, kSmallBudget));
        EXPECT_NE(std::string(kr_last_error(ctx)).find(kBudgetRefusal), std::string::npos) << kr_last_error(ctx);
        EXPECT_EQ(entities(target), "5 -64 5 Chest 9\n");
    }
}

// A target world whose chunk record holds 10,000 compounds of one cell above
// the placed box: a placement that writes into the chunk reads the record to
// keep what it does not replace, and refuses it at the budget, leaving the
// world as it was; at the default budget the cell keeps one of them.
TEST_F(EntityCells, ARecordAPlacementReplacesCountsAsAWhole) {
    const fs::path source = source_world("small-source", R"([[1,-64,1,"Chest",1]])");
    const fs::path target = make_world("crafted-target", R"({"name": "target", "records": [{"chunk": [0, 0], )"
                                                         R"("entities": [[9,0,9,"Chest",0]], "repeat": 10000}]})");
    const std::string before = entities(target);
    EXPECT_FALSE(place(source, target, kSmallBudget));
    EXPECT_NE(std::string(kr_last_error(ctx)).find(kBudgetRefusal), std::string::npos) << kr_last_error(ctx);
    EXPECT_EQ(entities(target), before);

    ASSERT_TRUE(place(source, target)) << kr_last_error(ctx);
    EXPECT_EQ(entities(target), "9 0 9 Chest 0\n1 -64 1 Chest 1\n");
}

}  // namespace
}  // namespace korvel::pipeline_test::entity_cells
