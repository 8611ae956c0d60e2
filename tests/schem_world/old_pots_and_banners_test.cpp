// An MCEdit save of flower pots and banners, written by a script apart from
// the library: placed into a world (read back by the script's own database
// reader), the pots hold the plant their old block name or numeric id and
// data value stand for, and the banners the colours their old numbers count
// (black 0 to white 15, as Bedrock counts); converted to SchemV2 and
// Litematic (read back by nucleation), each is the Java block of that plant
// or colour.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvel_shared.h"
#include "schem_world_support.hpp"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"

namespace korvel::schem_world_test {
namespace {

namespace fs = std::filesystem;

// One block of the saved row and what both tests expect of it. A row is a banner when base is set,
// and pattern_colour must then be set too because it is read without a check. With no base it is a
// pot, and a plant of nullopt then means an empty pot, not a missing expectation.
struct OldCase {
    const char* label;
    std::optional<const char*> plant;       // a pot's Bedrock plant, nullopt for an empty pot
    std::optional<int> base;                // a banner's Bedrock base colour
    std::optional<int> pattern_colour;      // and its one pattern's colour
    const char* java;
};

// In the order of the script's CASES.
const OldCase kCases[] = {
    {"red_flower 1", "minecraft:blue_orchid", {}, {}, "minecraft:potted_blue_orchid"},
    {"red_flower 3", "minecraft:azure_bluet", {}, {}, "minecraft:potted_azure_bluet"},
    {"sapling 1", "minecraft:spruce_sapling", {}, {}, "minecraft:potted_spruce_sapling"},
    {"tallgrass 2", "minecraft:fern", {}, {}, "minecraft:potted_fern"},
    {"yellow_flower", "minecraft:dandelion", {}, {}, "minecraft:potted_dandelion"},
    {"deadbush", "minecraft:deadbush", {}, {}, "minecraft:potted_dead_bush"},
    {"numeric 38 data 8", "minecraft:oxeye_daisy", {}, {}, "minecraft:potted_oxeye_daisy"},
    {"numeric 6 data 4", "minecraft:acacia_sapling", {}, {}, "minecraft:potted_acacia_sapling"},
    {"cactus", "minecraft:cactus", {}, {}, "minecraft:potted_cactus"},
    {"empty pot", std::nullopt, {}, {}, "minecraft:flower_pot"},
    {"light blue wall banner", {}, 12, 1, "minecraft:light_blue_wall_banner[facing=north]"},
    {"light gray wall banner", {}, 7, 14, "minecraft:light_gray_wall_banner[facing=north]"},
    {"black banner", {}, 0, 15, "minecraft:black_banner[rotation=0]"},
    {"white banner", {}, 15, 0, "minecraft:white_banner[rotation=0]"},
    {"brown banner", {}, 3, 4, "minecraft:brown_banner[rotation=0]"},
};

// Ends with a space so a caller can append the script's own arguments. The path stands in single
// quotes, which keeps spaces whole for the shell.
std::string script(const char* name) {
    return "/usr/bin/python3 '" + (testkit::source_dir() / "tests" / name).string() + "' ";
}

// The first line of the block listing is not a block, so it is read and dropped; what follows is
// one block per line in row order. Text that is empty or has one line gives an empty vector, which
// the size check of the caller then reports.
std::vector<std::string> lines_after_the_first(const std::string& text) {
    std::istringstream lines(text);
    std::vector<std::string> out;
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) out.push_back(line);
    return out;
}

// Each test writes the schematic anew into its own temporary folder. A skip or a failed assertion
// in SetUp keeps the test body from running, so the bodies can use context and file unchecked.
class OldPotsAndBanners : public ::testing::Test {
protected:
    void SetUp() override {
        context = testkit::full_assets_context();
        if (context == nullptr) GTEST_SKIP() << "generated assets missing";
        const std::string write = script("schem_world/old_pots_and_banners.py") + "write '" + file.string() + "'";
        ASSERT_EQ(testkit::run_command(write), 0);
    }

    kr_context* context = nullptr;
    // Declared before file, whose initialiser builds a path from it; members are initialised in
    // order of declaration.
    testkit::TempDir dir;
    fs::path file = dir / "old.schematic";
};

TEST_F(OldPotsAndBanners, WorldHoldsThePlantsAndColoursOfTheOldNumbers) {
    const fs::path world = dir / "world";
    ASSERT_EQ(kr_to_world(context, file.string().c_str(), world.string().c_str(), 0, 4, 0), 1) << kr_last_error(context);
    std::string output;
    const std::string read_world = script("schem/legacy_schematic_entities.py") + "read '" + world.string() + "'";
    ASSERT_EQ(testkit::run_command(read_world, &output), 0) << output;
    const nlohmann::json entities = nlohmann::json::parse(output);
    // Stops here on a wrong count, since the loop indexes entities by the row of kCases.
    ASSERT_EQ(entities.size(), std::size(kCases)) << output;
    for (std::size_t x = 0; x < std::size(kCases); ++x) {
        const OldCase& known = kCases[x];
        const nlohmann::json& entity = entities[x];
        SCOPED_TRACE(known.label);
        // Ties the entity to its row: case x was saved at x, so a block entity lost or listed out
        // of order fails here and not only as a wrong plant or colour.
        EXPECT_EQ(entity.at("x"), static_cast<int>(x));
        // The banner rows leave plant unset as well, so base has to be asked first; otherwise a
        // banner would be taken for an empty pot. The light blue row expects Base 12 and a first
        // pattern of Color 1.
        if (known.base) {
            EXPECT_EQ(entity.at("id"), "Banner");
            EXPECT_EQ(entity.at("Base"), *known.base);
            EXPECT_EQ(entity.at("Patterns").at(0).at("Color"), *known.pattern_colour);
            continue;
        }
        EXPECT_EQ(entity.at("id"), "FlowerPot");
        // An empty pot still has its FlowerPot entity; only the PlantBlock compound is absent.
        if (!known.plant) {
            EXPECT_FALSE(entity.contains("PlantBlock"));
            continue;
        }
        const nlohmann::json& plant = entity.at("PlantBlock");
        EXPECT_EQ(plant.at("name"), *known.plant);
        // Only the presence of states and version is checked, as the table holds just the plant's
        // name.
        EXPECT_TRUE(plant.contains("states"));
        EXPECT_TRUE(plant.contains("version"));
    }
}

TEST_F(OldPotsAndBanners, JavaWritersGiveThePottedPlantAndTheColouredBanner) {
    // Only this test needs nucleation, so the skip stands here and the world test still runs
    // without the package.
    if (!fs::exists(testkit::node_modules_dir() / "nucleation")) GTEST_SKIP() << "nucleation missing";
    const fs::path schem = dir / "old.schem", litematic = dir / "old.litematic";
    // Both files come from the same schematic, so one java text per case serves for the two
    // writers.
    ASSERT_EQ(kr_convert(context, file.string().c_str(), "SchemV2", schem.string().c_str(), 0), 1)
        << kr_last_error(context);
    ASSERT_EQ(kr_convert(context, file.string().c_str(), "Litematic", litematic.string().c_str(), 0), 1)
        << kr_last_error(context);
    std::string listing;
    ASSERT_EQ(run_node_script("nucleation_schem_blocks.mjs",
                              "'" + testkit::node_modules_dir().string() + "' '" + schem.string() + "'", &listing),
              0)
        << listing;
    const std::vector<std::string> schem_blocks = lines_after_the_first(listing);
    const std::string read_litematic = "node '" +
                                       (testkit::source_dir() / "tests/litematic/nucleation_litematic.mjs").string() +
                                       "' '" + testkit::node_modules_dir().string() + "' blocks '" +
                                       litematic.string() + "'";
    std::string read;
    ASSERT_EQ(testkit::run_command(read_litematic, &read), 0) << read;
    const nlohmann::json nucleation = nlohmann::json::parse(read);
    // The script's JSON is keyed by the path it was given, so the lookup must use the very string
    // passed on the command line.
    const nlohmann::json& litematic_blocks = nucleation.at(litematic.string()).at("blocks");
    // Both lists are indexed by case below, so their lengths are settled first.
    ASSERT_EQ(schem_blocks.size(), std::size(kCases));
    ASSERT_EQ(litematic_blocks.size(), std::size(kCases));
    for (std::size_t x = 0; x < std::size(kCases); ++x) {
        EXPECT_EQ(schem_blocks[x], kCases[x].java) << "SchemV2 " << kCases[x].label;
        EXPECT_EQ(litematic_blocks.at(x).get<std::string>(), kCases[x].java) << "Litematic " << kCases[x].label;
    }
}

}  // namespace
}  // namespace korvel::schem_world_test
