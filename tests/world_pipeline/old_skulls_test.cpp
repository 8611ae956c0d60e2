// Heads as a game before 1.21.40 saved them (tests/world_pipeline/old_skulls.py):
// every head the block minecraft:skull, its kind in the Skull entity's
// SkullType. From an MCStructure and from a world they arrive as the heads
// their entities name, standing at their rotation or on their wall; a skull
// without an entity stays a skeleton skull. The heads of a world the game
// 1.21.0 saved keep their kinds the same way. The files written are read back
// by prismarine-nbt, the worlds by plyvel and the tests' own decoder.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "world_pipeline/python_world_test.hpp"

// Named: a unity batch joins this file with others of the same names.
namespace korvel::pipeline_test::old_skulls {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct HeadCase {
    const char* label;
    const char* bedrock;  // the block's name in a Bedrock target
    int facing;           // its facing_direction
    int skull_type;       // the entity's, kept as it came; -1 for none
    const char* java;     // the Java block text
};

// In the order of the script's CASES.
const HeadCase kCases[] = {
    {"player head standing", "minecraft:player_head", 1, 3, "minecraft:player_head[powered=false,rotation=6]"},
    {"creeper head on a wall facing south", "minecraft:creeper_head", 3, 4,
     "minecraft:creeper_wall_head[facing=south,powered=false]"},
    {"dragon head standing", "minecraft:dragon_head", 1, 5, "minecraft:dragon_head[powered=false,rotation=4]"},
    {"piglin head standing", "minecraft:piglin_head", 1, 6, "minecraft:piglin_head[powered=false,rotation=8]"},
    {"wither skull on a wall facing west", "minecraft:wither_skeleton_skull", 4, 1,
     "minecraft:wither_skeleton_wall_skull[facing=west,powered=false]"},
    {"skeleton skull standing", "minecraft:skeleton_skull", 1, 0, "minecraft:skeleton_skull[powered=false,rotation=2]"},
    {"skull without an entity", "minecraft:skeleton_skull", 1, -1, "minecraft:skeleton_skull[powered=false,rotation=0]"},
};

class OldSkulls : public PythonWorldTest {
protected:
    void SetUp() override {
        PythonWorldTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!fs::exists(testkit::node_modules_dir() / "prismarine-nbt")) GTEST_SKIP() << "prismarine-nbt missing";
        python(quoted(script("world_pipeline/old_skulls.py")) + " mcstructure " + quoted(structure.string()));
        python(quoted(script("world_pipeline/old_skulls.py")) + " world " + quoted(world.string()));
    }

    // The source converted to `target`, its row read back by prismarine-nbt.
    json converted_row(const fs::path& source, const char* target, const char* kind, const fs::path& output) {
        EXPECT_EQ(kr_convert(ctx, source.string().c_str(), target, output.string().c_str(), 0), 1) << kr_last_error(ctx);
        std::string read;
        const std::string command = "node " + quoted(script("schem_world/row_cells.js")) + " " +
                                    quoted(testkit::node_modules_dir().string()) + " " + kind + " " +
                                    quoted(output.string());
        EXPECT_EQ(testkit::run_command(command, &read), 0) << read;
        return json::parse(read);
    }

    static void expect_bedrock_row(const json& cells) {
        ASSERT_EQ(cells.size(), std::size(kCases)) << cells;
        for (std::size_t x = 0; x < std::size(kCases); ++x) {
            const HeadCase& known = kCases[x];
            SCOPED_TRACE(known.label);
            EXPECT_EQ(cells[x].at("name"), known.bedrock);
            EXPECT_EQ(cells[x].at("states").at("facing_direction"), known.facing);
            if (known.skull_type < 0) {
                EXPECT_TRUE(cells[x].at("entity").is_null()) << cells[x];
            } else {
                EXPECT_EQ(cells[x].at("entity").at("SkullType"), known.skull_type) << cells[x];
            }
        }
    }

    static void expect_java_row(const json& cells) {
        ASSERT_EQ(cells.size(), std::size(kCases)) << cells;
        for (std::size_t x = 0; x < std::size(kCases); ++x) EXPECT_EQ(cells[x], kCases[x].java) << kCases[x].label;
    }

    fs::path structure = temp / "old_skulls.mcstructure";
    // The folder's name selects the row.
    fs::path world = temp / "old skulls@[0,0,0]~[6,0,0]";
};

TEST_F(OldSkulls, McStructureToMcStructureNamesEachHead) {
    expect_bedrock_row(converted_row(structure, "MCStructure", "mcstructure", temp / "out.mcstructure"));
}

TEST_F(OldSkulls, McStructureToJavaTargetsNamesEachHead) {
    expect_java_row(converted_row(structure, "SchemV2", "schem", temp / "out.schem"));
    expect_java_row(converted_row(structure, "Litematic", "litematic", temp / "out.litematic"));
}

TEST_F(OldSkulls, WorldSourceNamesEachHead) {
    expect_bedrock_row(converted_row(world, "MCStructure", "mcstructure", temp / "out.mcstructure"));
    expect_java_row(converted_row(world, "SchemV2", "schem", temp / "out.schem"));
}

// A target of commands reads the world's palettes as stored: each cell's
// command names the head its entity names all the same.
TEST_F(OldSkulls, WorldSourceNamesEachHeadInCommands) {
    const fs::path output = temp / "out.mcfunction";
    ASSERT_EQ(kr_convert(ctx, world.string().c_str(), "MCFunction", output.string().c_str(), 0), 1) << kr_last_error(ctx);
    const std::string commands = testkit::read_file_text(output);
    // The two skeleton skulls at the row's end, alike, share one fill.
    constexpr std::size_t kSkeletonSkulls = 2;
    for (std::size_t x = 0; x + kSkeletonSkulls < std::size(kCases); ++x) {
        const std::string setblock = "setblock ~" + std::to_string(x) + " ~0 ~0 " + kCases[x].bedrock + "[";
        EXPECT_NE(commands.find(setblock), std::string::npos) << kCases[x].label << "\n" << commands;
    }
    EXPECT_NE(commands.find("fill ~5 ~0 ~0 ~6 ~0 ~0 minecraft:skeleton_skull[facing_direction=1]"), std::string::npos)
        << commands;
}

// The game 1.21.0 saved its display of every block with six heads standing
// in a row along z, each a minecraft:skull turned a quarter (Rotation 90).
TEST_F(OldSkulls, GameWorldOf1_21_0KeepsItsKinds) {
    const fs::path fixture = testkit::fixtures_dir() / "worlds" / "game-1.21.0-all-blocks.mcworld";
    KORVEL_REQUIRE_FIXTURE(fixture);
    const fs::path row = temp / "display@[19,-60,-24]~[19,-60,-19]";
    ASSERT_EQ(testkit::run_command("unzip -q " + quoted(fixture.string()) + " -d " + quoted(row.string())), 0);
    EXPECT_EQ(converted_row(row, "SchemV2", "schem", temp / "display.schem"),
              json({"minecraft:dragon_head[powered=false,rotation=4]",
                    "minecraft:creeper_head[powered=false,rotation=4]",
                    "minecraft:zombie_head[powered=false,rotation=4]",
                    "minecraft:player_head[powered=false,rotation=4]",
                    "minecraft:wither_skeleton_skull[powered=false,rotation=4]",
                    "minecraft:skeleton_skull[powered=false,rotation=4]"}));
}

TEST_F(OldSkulls, PlacedIntoAWorldEachHeadStands) {
    const fs::path target = temp / "placed";
    ASSERT_EQ(kr_to_world(ctx, structure.string().c_str(), target.string().c_str(), 0, 0, 0), 1) << kr_last_error(ctx);
    const json states = json::parse(python(quoted(script("mcstructure/world_block_states.py")) + " " +
                                           quoted(target.string())));
    const json expected = {
        {"minecraft:creeper_head{\"facing_direction\": \"int:3\"}", 1},
        {"minecraft:dragon_head{\"facing_direction\": \"int:1\"}", 1},
        {"minecraft:piglin_head{\"facing_direction\": \"int:1\"}", 1},
        {"minecraft:player_head{\"facing_direction\": \"int:1\"}", 1},
        {"minecraft:skeleton_skull{\"facing_direction\": \"int:1\"}", 2},
        {"minecraft:wither_skeleton_skull{\"facing_direction\": \"int:4\"}", 1},
    };
    json heads = states;
    heads.erase("minecraft:air{}");
    EXPECT_EQ(heads, expected) << states;
}

}  // namespace
}  // namespace korvel::pipeline_test::old_skulls
