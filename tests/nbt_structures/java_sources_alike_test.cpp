// Every Java source gives a block the Bedrock entity its Java block says:
// one small build of beds, banners, pots, skulls, chests, note blocks and
// shulker boxes, written apart from our writers (prismarine-nbt) as a Sponge
// schematic, an AxiomBP blueprint and, of what it can hold, an MCEdit
// Schematic, and by nucleation as a Litematic file. Each read into an
// MCStructure gives the same entities, and a round trip through our AxiomBP
// writer gives what the direct conversion gives, to Java (Litematic, read back
// by nucleation) and to Bedrock (MCStructure, read back by prismarine-nbt).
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
// Named: a unity batch joins this file with others of the same names.
namespace java_sources_alike {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kSizeX = 8, kSizeY = 2, kSizeZ = 5;
constexpr int kCellY = 1;  // above a floor of stone, which keeps every reader's box the build's

struct JavaCell {
    int x, z;
    std::string java;
    std::string bedrock_id;  // the entity every source gives the cell
    json legacy;             // [block, data] in saves before 1.13; null where they cannot hold it
    json tile;               // the tile entity those saves kept, {key: [type, value]}; null for none
};

json legacy_tile(const char* id, json fields) {
    fields["id"] = json::array({"string", id});
    return fields;
}

const std::vector<JavaCell>& java_cells() {
    const json bed = legacy_tile("minecraft:bed", {{"color", {"int", 11}}});
    const json chest = legacy_tile("minecraft:chest", {{"Items", {"list", {{"type", "end"}, {"value", json::array()}}}}});
    const auto pot = [](const char* item) {
        return legacy_tile("minecraft:flower_pot", {{"Item", {"string", item}}, {"Data", {"int", 0}}});
    };
    const auto skull = [](int type, int rotation) {
        return legacy_tile("minecraft:skull", {{"SkullType", {"byte", type}}, {"Rot", {"byte", rotation}}});
    };
    const auto note = [](int pitch) { return legacy_tile("minecraft:noteblock", {{"note", {"byte", pitch}}, {"powered", {"byte", 0}}}); };
    static const std::vector<JavaCell> cells = {
        {0, 0, "minecraft:blue_bed[facing=north,occupied=false,part=head]", "Bed", {26, 10}, bed},
        {0, 1, "minecraft:blue_bed[facing=north,occupied=false,part=foot]", "Bed", {26, 2}, bed},
        {1, 0, "minecraft:black_banner[rotation=4]", "Banner", {176, 4},
         legacy_tile("minecraft:banner", {{"Base", {"int", 0}}})},
        {2, 0, "minecraft:blue_wall_banner[facing=south]", "Banner", {177, 3},
         legacy_tile("minecraft:banner", {{"Base", {"int", 4}}})},
        {3, 0, "minecraft:potted_cactus", "FlowerPot", {140, 0}, pot("minecraft:cactus")},
        {4, 0, "minecraft:potted_dead_bush", "FlowerPot", {140, 0}, pot("minecraft:deadbush")},
        {5, 0, "minecraft:flower_pot", "FlowerPot", {140, 0}, pot("minecraft:air")},
        // Saves before 1.13 number every skull as one block, its kind and
        // standing rotation in the tile entity, its wall in the data value.
        {6, 0, "minecraft:creeper_head[powered=false,rotation=6]", "Skull", {144, 1}, skull(4, 6)},
        {7, 0, "minecraft:zombie_wall_head[facing=east,powered=false]", "Skull", {144, 5}, skull(2, 0)},
        // A chest facing north has its left half's partner to the east.
        {1, 2, "minecraft:chest[facing=north,type=left,waterlogged=false]", "Chest", {54, 2}, chest},
        {2, 2, "minecraft:chest[facing=north,type=right,waterlogged=false]", "Chest", {54, 2}, chest},
        {4, 2, "minecraft:trapped_chest[facing=east,type=left,waterlogged=false]", "Chest", {146, 5}, nullptr},
        {4, 3, "minecraft:trapped_chest[facing=east,type=right,waterlogged=false]", "Chest", {146, 5}, nullptr},
        {6, 2, "minecraft:chest[facing=south,type=single,waterlogged=false]", "Chest", {54, 3}, chest},
        {0, 4, "minecraft:note_block[instrument=harp,note=12,powered=false]", "Music", {25, 0}, note(12)},
        {1, 4, "minecraft:note_block[instrument=harp,note=0,powered=false]", "Music", {25, 0}, note(0)},
        // Facing by data value, with a tile entity or without; 1.12 had no undyed box.
        {3, 4, "minecraft:red_shulker_box[facing=down]", "ShulkerBox", {233, 0}, nullptr},
        {5, 4, "minecraft:lime_shulker_box[facing=south]", "ShulkerBox", {224, 3},
         legacy_tile("minecraft:shulker_box", {{"Items", {"list", {{"type", "end"}, {"value", json::array()}}}}})},
        {4, 4, "minecraft:shulker_box[facing=west]", "ShulkerBox", nullptr, nullptr},
    };
    return cells;
}

json cases_description() {
    json cells = json::array();
    for (int z = 0; z < kSizeZ; ++z)
        for (int x = 0; x < kSizeX; ++x)
            cells.push_back({{"x", x}, {"y", 0}, {"z", z}, {"java", "minecraft:stone"}, {"legacy", {1, 0}}, {"tile", nullptr}});
    for (const JavaCell& cell : java_cells())
        cells.push_back({{"x", cell.x}, {"y", kCellY}, {"z", cell.z}, {"java", cell.java}, {"legacy", cell.legacy}, {"tile", cell.tile}});
    return json{{"size", {kSizeX, kSizeY, kSizeZ}}, {"cells", cells}};
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }
std::string script(const char* relative) { return quoted(testkit::source_dir() / "tests" / relative); }

std::string run(const std::string& command) {
    std::string output;
    EXPECT_EQ(testkit::run_command(command, &output), 0) << command << "\n" << output;
    return output;
}

std::string place_key(const JavaCell& cell) {
    return std::to_string(cell.x) + "," + std::to_string(kCellY) + "," + std::to_string(cell.z);
}

struct JavaSource {
    const char* file;
    bool holds_all;  // false for the MCEdit file, which holds only the cells with a legacy block
};

constexpr JavaSource kSchem{"build.schem", true};
constexpr JavaSource kSources[] = {kSchem, {"build.litematic", true}, {"build.bp", true}, {"build.schematic", false}};

bool holds(const JavaSource& source, const JavaCell& cell) { return source.holds_all || !cell.legacy.is_null(); }

class JavaSourcesAlike : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        context = testkit::full_assets_context();
        if (context == nullptr) return;
        for (const char* tool : {"nucleation", "prismarine-nbt"})
            if (!fs::exists(testkit::node_modules_dir() / tool)) return;
        dir = new testkit::TempDir();
        std::ofstream(*dir / "cases.json") << cases_description().dump();
        run("node " + script("nbt_structures/java_sources.js") + " " + quoted(testkit::node_modules_dir()) + " write " +
            quoted(*dir / "cases.json") + " " + quoted(dir->path()));
        run("node " + script("litematic/nucleation_litematic.mjs") + " " + quoted(testkit::node_modules_dir()) +
            " convert " + quoted(*dir / "build.schem") + " " + quoted(*dir / "build.litematic"));
    }

    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    void SetUp() override {
        if (dir == nullptr) GTEST_SKIP() << "generated assets or tests/node packages (nucleation, prismarine-nbt) missing";
    }

    static fs::path convert(const fs::path& source, const char* target, const std::string& output) {
        const fs::path out = *dir / output;
        EXPECT_EQ(kr_convert(context, source.string().c_str(), target, out.string().c_str(), 0), 1)
            << source.filename() << " -> " << target << ": " << kr_last_error(context);
        return out;
    }

    // prismarine-nbt's reading of MCStructure files, by file.
    static json read_structures(const std::vector<fs::path>& files) {
        std::string arguments;
        for (const fs::path& file : files) arguments += " " + quoted(file);
        return json::parse(run("node " + script("nbt_structures/java_sources.js") + " " +
                               quoted(testkit::node_modules_dir()) + " read" + arguments));
    }

    static kr_context* context;
    static testkit::TempDir* dir;
};

kr_context* JavaSourcesAlike::context = nullptr;
testkit::TempDir* JavaSourcesAlike::dir = nullptr;

TEST_F(JavaSourcesAlike, EverySourceGivesTheEntitiesItsBlocksSay) {
    std::vector<fs::path> outputs;
    for (const JavaSource& source : kSources)
        outputs.push_back(convert(*dir / source.file, "MCStructure", std::string(source.file) + ".mcstructure"));
    const json read = read_structures(outputs);
    const json& reference = read.at(outputs.front().string());
    for (const JavaCell& cell : java_cells()) {
        SCOPED_TRACE(cell.java);
        const json& entity = reference.at("entities").at(place_key(cell)).at("fields");
        EXPECT_EQ(entity.at("id"), cell.bedrock_id);
        EXPECT_EQ(entity.contains("pair"), cell.java.find("type=left") != std::string::npos ||
                                               cell.java.find("type=right") != std::string::npos);
    }
    for (std::size_t i = 1; i < outputs.size(); ++i) {
        const JavaSource& source = kSources[i];
        SCOPED_TRACE(source.file);
        const json& structure = read.at(outputs[i].string());
        for (const JavaCell& cell : java_cells()) {
            if (!holds(source, cell)) continue;
            const std::string at = place_key(cell);
            EXPECT_EQ(structure.at("blocks").value(at, ""), reference.at("blocks").at(at)) << cell.java;
            ASSERT_TRUE(structure.at("entities").contains(at)) << cell.java;
            EXPECT_EQ(structure.at("entities").at(at).at("fields"), reference.at("entities").at(at).at("fields")) << cell.java;
        }
    }
}

TEST_F(JavaSourcesAlike, RoundTripThroughAxiomBpIsTheDirectConversion) {
    // Pairs of outputs, the direct conversion first.
    std::vector<fs::path> litematics, structures;
    std::vector<JavaSource> converted;
    for (const JavaSource& source : kSources) {
        if (std::string(source.file) == "build.bp") continue;
        const fs::path input = *dir / source.file;
        const fs::path blueprint = convert(input, "AxiomBP", std::string(source.file) + ".bp");
        // Every Java writer takes the same step from entity to block (see
        // entity_kept_states_test): Litematic stands for them.
        litematics.push_back(convert(input, "Litematic", std::string(source.file) + ".direct.litematic"));
        litematics.push_back(convert(blueprint, "Litematic", std::string(source.file) + ".bp.litematic"));
        structures.push_back(convert(input, "MCStructure", std::string(source.file) + ".direct.mcstructure"));
        structures.push_back(convert(blueprint, "MCStructure", std::string(source.file) + ".bp.mcstructure"));
        converted.push_back(source);
    }
    const std::vector<testkit::NucleationBlocks> java = testkit::nucleation_litematic_blocks(litematics);
    for (std::size_t i = 0; i < converted.size(); ++i) {
        SCOPED_TRACE(converted[i].file);
        const testkit::NucleationBlocks& direct = java[2 * i];
        const testkit::NucleationBlocks& through = java[2 * i + 1];
        EXPECT_EQ(through.size, direct.size);
        for (const JavaCell& cell : java_cells())
            if (holds(converted[i], cell))
                EXPECT_EQ(through.at(cell.x, kCellY, cell.z), direct.at(cell.x, kCellY, cell.z)) << cell.java;
        EXPECT_EQ(through.blocks, direct.blocks);
    }
    const json read = read_structures(structures);
    for (std::size_t i = 0; i < structures.size(); i += 2) {
        SCOPED_TRACE(structures[i].filename().string());
        const json& direct = read.at(structures[i].string());
        const json& through = read.at(structures[i + 1].string());
        EXPECT_EQ(through.at("size"), direct.at("size"));
        EXPECT_EQ(through.at("blocks"), direct.at("blocks"));
        // The blueprint holds blocks only: what a block gives its entity is all
        // that comes back, the whole entity where the source held no more.
        const bool states_only = structures[i].filename().string().rfind("build.schematic", 0) != 0;
        for (const auto& [at, entity] : direct.at("entities").items()) {
            ASSERT_TRUE(through.at("entities").contains(at)) << at;
            const char* part = states_only ? "whole" : "fields";
            EXPECT_EQ(through.at("entities").at(at).at(part), entity.at(part)) << at;
        }
        EXPECT_EQ(through.at("entities").size(), direct.at("entities").size());
    }
}

}  // namespace java_sources_alike
}  // namespace korvel
