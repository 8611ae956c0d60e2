// An MCEdit save of blocks whose state the game kept apart from where
// Bedrock keeps it, written by a script apart from the library: skulls whose
// kind is in their tile entity take the Bedrock block of that kind, a bed
// saved without a tile entity is red, shulker boxes open towards the facing
// their data value names, a chest of data 0 is a chest facing north, and a
// block id the game never had is counted in the left-out line. The
// MCStructure and SchemV2 files written are read back by prismarine-nbt.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"

// Named: a unity batch joins this file with others of the same names.
namespace korvel::schem_world_test::mcedit_kept_state {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct KeptStateCase {
    const char* label;
    const char* bedrock;        // the block's name in MCStructure
    std::optional<int> facing;  // its facing_direction when the Bedrock block has one
    const char* entity_id;      // its block entity's, empty for none
    const char* entity_key;     // and what the case shows in it
    json entity_value;
    const char* java;           // the SchemV2 palette text
};

// In the order of the script's CASES.
const KeptStateCase kCases[] = {
    {"creeper head standing", "minecraft:creeper_head", 1, "Skull", "SkullType", 4,
     "minecraft:creeper_head[powered=false,rotation=8]"},
    {"wither skull on a wall", "minecraft:wither_skeleton_skull", 2, "Skull", "SkullType", 1,
     "minecraft:wither_skeleton_wall_skull[facing=north,powered=false]"},
    {"bed foot without tile entity", "minecraft:bed", std::nullopt, "Bed", "color", 14,
     "minecraft:red_bed[facing=east,occupied=false,part=foot]"},
    {"bed head without tile entity", "minecraft:bed", std::nullopt, "Bed", "color", 14,
     "minecraft:red_bed[facing=east,occupied=false,part=head]"},
    {"shulker box south without tile entity", "minecraft:white_shulker_box", std::nullopt, "ShulkerBox", "facing", 3,
     "minecraft:white_shulker_box[facing=south]"},
    {"shulker box down with its items", "minecraft:purple_shulker_box", std::nullopt, "ShulkerBox", "facing", 0,
     "minecraft:purple_shulker_box[facing=down]"},
    {"chest of data 0", "minecraft:chest", std::nullopt, "Chest", "Findable", 0,
     "minecraft:chest[facing=north,type=single,waterlogged=false]"},
    {"block id the game never had", "minecraft:air", std::nullopt, "", "", nullptr, "minecraft:air"},
};
constexpr std::uint64_t kNonAirBlocks = std::size(kCases);
constexpr std::uint64_t kReadAsAir = 1;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class McEditKeptState : public ::testing::Test {
protected:
    void SetUp() override {
        context = testkit::full_assets_context();
        if (context == nullptr) GTEST_SKIP() << "generated assets missing";
        if (!fs::exists(testkit::node_modules_dir() / "prismarine-nbt")) GTEST_SKIP() << "prismarine-nbt missing";
        const std::string write = "/usr/bin/python3 " + quoted(testkit::source_dir() / "tests/schem_world/mcedit_kept_state.py") +
                                  " write " + quoted(file);
        ASSERT_EQ(testkit::run_command(write), 0);
    }

    // Converts the file and reads the row back; the left-out counts land in `left_out`.
    json converted_row(const char* target, const char* kind, const fs::path& output) {
        EXPECT_EQ(kr_convert(context, file.string().c_str(), target, output.string().c_str(), 0), 1)
            << kr_last_error(context);
        EXPECT_EQ(kr_last_left_out(context, &left_out), 1);
        std::string read;
        const std::string command = "node " + quoted(testkit::source_dir() / "tests/schem_world/row_cells.js") + " " +
                                    quoted(testkit::node_modules_dir()) + " " + kind + " " + quoted(output);
        EXPECT_EQ(testkit::run_command(command, &read), 0) << read;
        return json::parse(read);
    }

    kr_context* context = nullptr;
    kr_left_out left_out{};
    testkit::TempDir dir;
    fs::path file = dir / "kept.schematic";
};

TEST_F(McEditKeptState, McStructureHoldsTheKindFacingAndColour) {
    const json cells = converted_row("MCStructure", "mcstructure", dir / "kept.mcstructure");
    ASSERT_EQ(cells.size(), std::size(kCases)) << cells;
    for (std::size_t x = 0; x < std::size(kCases); ++x) {
        const KeptStateCase& known = kCases[x];
        const json& cell = cells[x];
        SCOPED_TRACE(known.label);
        EXPECT_EQ(cell.at("name"), known.bedrock);
        if (known.facing) EXPECT_EQ(cell.at("states").at("facing_direction"), *known.facing);
        if (*known.entity_id == '\0') {
            EXPECT_TRUE(cell.at("entity").is_null());
            continue;
        }
        ASSERT_TRUE(cell.at("entity").is_object()) << cell;
        EXPECT_EQ(cell.at("entity").at("id"), known.entity_id);
        EXPECT_EQ(cell.at("entity").at(known.entity_key), known.entity_value);
    }
    EXPECT_EQ(cells[0].at("entity").at("Rotation"), 180.0);
    EXPECT_EQ(cells[5].at("entity").at("Items").size(), 1u) << "the tile entity's items stay";
    EXPECT_EQ(left_out.non_air_blocks, kNonAirBlocks);
    EXPECT_EQ(left_out.unnamed_blocks, kReadAsAir);
}

TEST_F(McEditKeptState, SchemV2HoldsThemInTheBlock) {
    const json cells = converted_row("SchemV2", "schem", dir / "kept.schem");
    ASSERT_EQ(cells.size(), std::size(kCases)) << cells;
    for (std::size_t x = 0; x < std::size(kCases); ++x) EXPECT_EQ(cells[x], kCases[x].java) << kCases[x].label;
    EXPECT_EQ(left_out.non_air_blocks, kNonAirBlocks);
    EXPECT_EQ(left_out.unnamed_blocks, kReadAsAir);
}

}  // namespace
}  // namespace korvel::schem_world_test::mcedit_kept_state
