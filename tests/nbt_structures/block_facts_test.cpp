// What a block says survives between the editions: a lever's power, a pot's
// plant saved under an old Bedrock name, and the count of what a Java target
// leaves out of a player head's owner. Sources are rows written by
// prismarine-nbt (block_fact_rows.js), not our writers; Java outputs are read
// back by nucleation and MCStructure outputs by prismarine-nbt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/nucleation_blocks.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string facts_quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Runs block_fact_rows.js in `mode` with `arguments`; its standard output.
std::string rows_script(const std::string& mode, const std::string& arguments) {
    const fs::path script = testkit::source_dir() / "tests/nbt_structures/block_fact_rows.js";
    const std::string command =
        "node " + facts_quoted(script) + " " + facts_quoted(testkit::node_modules_dir()) + " " + mode + " " + arguments;
    std::string output;
    EXPECT_EQ(testkit::run_command(command, &output), 0) << command << "\n" << output;
    return output;
}

void write_rows(const fs::path& file, const char* mode, const json& cells, const testkit::TempDir& dir) {
    const fs::path description = dir / (file.filename().string() + ".json");
    std::ofstream(description) << cells.dump();
    rows_script(mode, facts_quoted(description) + " " + facts_quoted(file));
}

std::uint64_t converted_left_out(kr_context* context, const fs::path& source, const char* target, const fs::path& output) {
    EXPECT_EQ(kr_convert(context, source.c_str(), target, output.c_str(), 0), 1) << kr_last_error(context);
    kr_left_out record{};
    EXPECT_EQ(kr_last_left_out(context, &record), 1);
    return record.left_out_block_entities;
}

class BlockFacts : public ::testing::Test {
protected:
    void SetUp() override {
        context = testkit::full_assets_context();
        if (context == nullptr) GTEST_SKIP() << "generated assets missing";
        for (const char* tool : {"nucleation", "prismarine-nbt"})
            if (!fs::exists(testkit::node_modules_dir() / tool)) GTEST_SKIP() << tool << " missing (tests/node)";
    }

    kr_context* context = nullptr;
    testkit::TempDir dir;
};

struct Lever {
    std::string face, facing;
    bool powered;

    std::string java() const {
        return "minecraft:lever[face=" + face + ",facing=" + facing + ",powered=" + (powered ? "true" : "false") + "]";
    }
    bool along_x() const { return facing == "east" || facing == "west"; }
    // Bedrock holds a floor or ceiling lever's axis only.
    std::string bedrock_direction() const {
        if (face == "wall") return facing;
        return std::string(face == "floor" ? "up_" : "down_") + (along_x() ? "east_west" : "north_south");
    }
    // Back in Java the axis comes out facing north or east.
    std::string java_back() const {
        if (face == "wall") return java();
        return Lever{face, along_x() ? "east" : "north", powered}.java();
    }
};

std::vector<Lever> every_lever() {
    std::vector<Lever> levers;
    for (const char* face : {"floor", "ceiling", "wall"})
        for (const char* facing : {"north", "south", "east", "west"})
            for (const bool powered : {false, true}) levers.push_back({face, facing, powered});
    return levers;
}

// Floor, ceiling and wall levers of the four facings, on and off: Bedrock's
// open_bit is the lever's power whatever the facing, and the way back keeps
// the power and the handle's axis.
TEST_F(BlockFacts, LeverKeepsItsPowerJavaToBedrockToJava) {
    const std::vector<Lever> levers = every_lever();
    json cells = json::array();
    for (std::size_t x = 0; x < levers.size(); ++x) cells.push_back({{"x", x}, {"java", levers[x].java()}, {"entity", nullptr}});
    const fs::path java_source = dir / "levers.schem";
    write_rows(java_source, "schem", cells, dir);
    const fs::path bedrock = dir / "levers.mcstructure";
    converted_left_out(context, java_source, "MCStructure", bedrock);
    const json placed = json::parse(rows_script("read-mcstructure", facts_quoted(bedrock)));
    ASSERT_EQ(placed.size(), levers.size());
    const fs::path java_back = dir / "levers_back.schem";
    converted_left_out(context, bedrock, "SchemV2", java_back);
    const testkit::NucleationBlocks back = testkit::nucleation_blocks(false, java_back);
    for (std::size_t x = 0; x < levers.size(); ++x) {
        const Lever& lever = levers[x];
        SCOPED_TRACE(lever.java());
        EXPECT_EQ(placed[x].at("name"), "minecraft:lever");
        EXPECT_EQ(placed[x].at("states").value("lever_direction", ""), lever.bedrock_direction());
        EXPECT_EQ(placed[x].at("states").value("open_bit", -1), lever.powered ? 1 : 0);
        EXPECT_EQ(back.at(static_cast<int>(x), 0, 0), lever.java_back());
    }
}

json pot_with_plant(int x, const json& plant) {
    json entity = {{"id", {"string", "FlowerPot"}}, {"isMovable", {"byte", 1}}};
    if (!plant.is_null()) entity["PlantBlock"] = {"compound", plant};
    return {{"x", x},
            {"bedrock", {{"name", "minecraft:flower_pot"}, {"states", {{"update_bit", {"byte", 0}}}}, {"version", 18168865}}},
            {"entity", entity}};
}

// A plant as a pot's entity keeps it: name, states ({key: [type, value]}) and
// the version it was saved with, none when 0.
json plant_tag(const std::string& name, const json& states, int version) {
    json out = {{"name", {"string", name}}, {"states", {"compound", states}}};
    if (version != 0) out["version"] = {"int", version};
    return out;
}

// Pots whose plant carries a name older games gave it come through to Java
// with their plant, as the game upgrades the plant; current names as before.
TEST_F(BlockFacts, PotsOfOldPlantNamesKeepTheirPlantInJava) {
    constexpr int k1_16 = 17825808;
    const struct {
        json plant;
        const char* java;
    } pots[] = {
        {plant_tag("minecraft:red_flower", {{"flower_type", {"string", "poppy"}}}, k1_16), "minecraft:potted_poppy"},
        {plant_tag("minecraft:red_flower", {{"flower_type", {"string", "allium"}}}, 0), "minecraft:potted_allium"},
        {plant_tag("minecraft:yellow_flower", json::object(), k1_16), "minecraft:potted_dandelion"},
        {plant_tag("minecraft:sapling", {{"sapling_type", {"string", "birch"}}, {"age_bit", {"byte", 0}}}, k1_16),
         "minecraft:potted_birch_sapling"},
        {plant_tag("minecraft:tallgrass", {{"tall_grass_type", {"string", "fern"}}}, k1_16), "minecraft:potted_fern"},
        {plant_tag("minecraft:poppy", json::object(), 0), "minecraft:potted_poppy"},
        {plant_tag("minecraft:deadbush", json::object(), 18168865), "minecraft:potted_dead_bush"},
        {nullptr, "minecraft:flower_pot"},
    };
    json cells = json::array();
    for (std::size_t x = 0; x < std::size(pots); ++x) cells.push_back(pot_with_plant(static_cast<int>(x), pots[x].plant));
    const fs::path source = dir / "pots.mcstructure";
    write_rows(source, "mcstructure", cells, dir);
    for (const char* target : {"SchemV2", "Litematic"}) {
        SCOPED_TRACE(target);
        const bool litematic = std::string(target) == "Litematic";
        const fs::path output = dir / (std::string("pots") + (litematic ? ".litematic" : ".schem"));
        EXPECT_EQ(converted_left_out(context, source, target, output), 0u) << "every pot keeps its plant in the block";
        const testkit::NucleationBlocks written = testkit::nucleation_blocks(litematic, output);
        for (std::size_t x = 0; x < std::size(pots); ++x)
            EXPECT_EQ(written.at(static_cast<int>(x), 0, 0), pots[x].java) << pots[x].plant.dump();
    }
}

// Player heads of each Java form of the owner ("profile" since 1.20.5,
// "SkullOwner" before), one without an owner and a skeleton skull: a Java
// target writes the heads but no entity, so it leaves out the two owners and
// says so; the same count prismarine-nbt's reading of the source gives.
// MCStructure keeps the owner in the Skull entity.
TEST_F(BlockFacts, JavaTargetsCountPlayerHeadOwnersLeftOut) {
    const json skull = {"string", "minecraft:skull"};
    const json cells = {
        {{"x", 0}, {"java", "minecraft:player_head[powered=false,rotation=4]"},
         {"entity", {{"id", skull}, {"profile", {"compound", {{"name", {"string", "Steve"}}}}}}}},
        {{"x", 1}, {"java", "minecraft:player_wall_head[facing=east,powered=false]"},
         {"entity", {{"id", skull}, {"SkullOwner", {"compound", {{"Name", {"string", "Alex"}}}}}}}},
        {{"x", 2}, {"java", "minecraft:player_head[powered=false,rotation=0]"}, {"entity", {{"id", skull}}}},
        {{"x", 3}, {"java", "minecraft:skeleton_skull[powered=false,rotation=8]"}, {"entity", {{"id", skull}}}},
    };
    const fs::path count_script = testkit::source_dir() / "tests/boundary/java_entity_build.js";
    for (const char* source_mode : {"litematic", "schem"}) {
        SCOPED_TRACE(source_mode);
        const fs::path source = dir / (std::string("heads.") + source_mode);
        write_rows(source, source_mode, cells, dir);
        std::string listing;
        ASSERT_EQ(testkit::run_command("NODE_PATH=" + facts_quoted(testkit::node_modules_dir()) + " node " + facts_quoted(count_script) +
                                           " count " + facts_quoted(source),
                                       &listing),
                  0);
        const std::uint64_t owners = json::parse(listing).at("beyond_block").get<std::uint64_t>();
        EXPECT_EQ(owners, 2u);
        const fs::path java = dir / "heads_out.schem";
        EXPECT_EQ(converted_left_out(context, source, "SchemV2", java), owners);
        const testkit::NucleationBlocks written = testkit::nucleation_blocks(false, java);
        for (const json& cell : cells) EXPECT_EQ(written.at(cell.at("x"), 0, 0), cell.at("java"));
        const fs::path bedrock = dir / "heads_out.mcstructure";
        EXPECT_EQ(converted_left_out(context, source, "MCStructure", bedrock), 0u);
        const json placed = json::parse(rows_script("read-mcstructure", facts_quoted(bedrock)));
        ASSERT_EQ(placed.size(), cells.size());
        EXPECT_EQ(placed[0].at("entity").at("profile").at("name"), "Steve");
        EXPECT_EQ(placed[1].at("entity").at("SkullOwner").at("Name"), "Alex");
        EXPECT_EQ(placed[0].at("entity").at("SkullType"), 3);
    }
}

}  // namespace
}  // namespace korvel
