// The Schematic writer takes a block's data value from its Bedrock block
// entity where a pre-1.13 pair holds what the entity says: a piston whose arm
// is out is written extended (data bit 8) beside its head, a shulker box with
// its facing as its data. Where no pair holds it (a chest's half, a note's
// pitch, a bed's colour) the block keeps the pair of its Bedrock state. The
// cells are a structure built in the test; the file written is read back by
// prismarine-nbt.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/context.hpp"
#include "korvel_shared.h"
#include "core/options.hpp"
#include "formats/schem/schematic_structure.hpp"
#include "nbt/tag_compound.hpp"
#include "schem/schem_test_support.hpp"
#include "support/entity_row_structure.hpp"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"

namespace korvel {
// Named: a unity batch joins this file with others of the same names.
namespace schematic_entity_pairs {

namespace fs = std::filesystem;

constexpr std::uint8_t kStickyPiston = 29, kPiston = 33, kPistonHead = 34, kChest = 54, kNoteBlock = 25, kBed = 26;
constexpr std::uint8_t kRedShulkerBox = 233, kFlowerPot = 140, kPottedPoppy = 1;
constexpr std::uint8_t kDown = 0, kUp = 1, kNorth = 2, kEast = 5;
// Set in a piston's data while extended, in a head's when it is a sticky piston's.
constexpr std::uint8_t kExtended = 8, kStickyHead = 8;
constexpr std::int8_t kArmIn = 0, kArmGoingOut = 1, kArmOut = 2;

struct EntityPairCase {
    const char* label;
    const char* java;  // the Java text naming the Bedrock block
    nbt::tag_compound entity;  // Bedrock form; empty for none
    std::uint8_t block, data;  // what the file must hold
};

nbt::tag_compound piston_arm(std::int8_t state) {
    return nbt::tag_compound{{"id", "PistonArm"}, {"State", state}, {"NewState", state}};
}

nbt::tag_compound shulker_box(std::int8_t facing) {
    return nbt::tag_compound{{"id", "ShulkerBox"}, {"facing", facing}};
}

nbt::tag_compound potted(const char* plant) {
    constexpr std::int32_t kBlockVersion = 18168865;
    return nbt::tag_compound{
        {"id", "FlowerPot"},
        {"PlantBlock", nbt::tag_compound{{"name", plant}, {"states", nbt::tag_compound{}}, {"version", kBlockVersion}}}};
}

// One row along x; pistons face east, so a head stands in the next cell.
const std::vector<EntityPairCase>& entity_pair_cases() {
    static const std::vector<EntityPairCase> cases = {
        {"piston with its arm out", "minecraft:piston[extended=false,facing=east]", piston_arm(kArmOut), kPiston,
         kEast | kExtended},
        {"its head", "minecraft:piston_head[facing=east,short=false,type=normal]", {}, kPistonHead, kEast},
        {"piston with its arm in", "minecraft:piston[extended=false,facing=east]", piston_arm(kArmIn), kPiston, kEast},
        {"sticky piston with its arm out", "minecraft:sticky_piston[extended=false,facing=east]", piston_arm(kArmOut),
         kStickyPiston, kEast | kExtended},
        {"its sticky head", "minecraft:piston_head[facing=east,short=false,type=sticky]", {}, kPistonHead,
         kEast | kStickyHead},
        {"piston whose arm sets out", "minecraft:piston[extended=false,facing=east]", piston_arm(kArmGoingOut), kPiston,
         kEast | kExtended},
        {"piston without an entity", "minecraft:piston[extended=false,facing=east]", {}, kPiston, kEast},
        {"shulker box facing up", "minecraft:red_shulker_box[facing=up]", shulker_box(kUp), kRedShulkerBox, kUp},
        {"shulker box facing east", "minecraft:red_shulker_box[facing=up]", shulker_box(kEast), kRedShulkerBox, kEast},
        {"shulker box facing down", "minecraft:red_shulker_box[facing=up]", shulker_box(kDown), kRedShulkerBox, kDown},
        {"potted poppy", "minecraft:flower_pot", potted("minecraft:poppy"), kFlowerPot, kPottedPoppy},
        // No pair holds these: the pair of the Bedrock block stays.
        {"potted bamboo", "minecraft:flower_pot", potted("minecraft:bamboo"), kFlowerPot, 0},
        {"left half of a chest", "minecraft:chest[facing=north,type=single,waterlogged=false]",
         nbt::tag_compound{{"id", "Chest"}, {"pairx", std::int32_t{11}}, {"pairz", std::int32_t{0}}, {"pairlead", std::int8_t{0}}},
         kChest, kNorth},
        {"right half of a chest", "minecraft:chest[facing=north,type=single,waterlogged=false]",
         nbt::tag_compound{{"id", "Chest"}, {"pairx", std::int32_t{10}}, {"pairz", std::int32_t{0}}, {"pairlead", std::int8_t{1}}},
         kChest, kNorth},
        {"note block of pitch 5", "minecraft:note_block[instrument=harp,note=0,powered=false]",
         nbt::tag_compound{{"id", "Music"}, {"note", std::int8_t{5}}}, kNoteBlock, 0},
        {"blue bed", "minecraft:red_bed[facing=south,occupied=false,part=foot]",
         nbt::tag_compound{{"id", "Bed"}, {"color", std::int8_t{11}}}, kBed, 0},
    };
    return cases;
}

std::vector<testkit::EntityRowCell> entity_pair_cells(const RuntimeRegistry& registry) {
    std::vector<testkit::EntityRowCell> cells;
    for (const EntityPairCase& known : entity_pair_cases()) {
        const std::optional<std::uint32_t> id = registry.find_java_runtime_id(known.java);
        EXPECT_TRUE(id) << known.label;
        testkit::EntityRowCell cell{id.value_or(registry.air_runtime_id), registry.air_runtime_id, std::nullopt};
        if (known.entity.size() != 0) cell.entity = known.entity;
        cells.push_back(std::move(cell));
    }
    return cells;
}

// The file's arrays as prismarine-nbt reads them.
nlohmann::json schematic_arrays(const fs::path& file) {
    const fs::path script = testkit::source_dir() / "tests/schem/schematic_arrays.js";
    std::string listing;
    EXPECT_EQ(testkit::run_command("node '" + script.string() + "' '" + testkit::node_modules_dir().string() + "' '" +
                                       file.string() + "'",
                                   &listing),
              0)
        << listing;
    return nlohmann::json::parse(listing, nullptr, false);
}

class SchematicEntityPairs : public ::testing::Test {
protected:
    void SetUp() override {
        context = testkit::full_assets_context();
        if (context == nullptr) GTEST_SKIP() << "generated assets missing";
    }

    kr_context* context = nullptr;
    testkit::TempDir dir;
};

TEST_F(SchematicEntityPairs, DataValueHoldsWhatTheEntityDecides) {
    if (!fs::exists(testkit::node_modules_dir() / "prismarine-nbt")) GTEST_SKIP() << "prismarine-nbt missing";
    RuntimeRegistry& registry = context->registry;
    const testkit::EntityRowStructure row(entity_pair_cells(registry), registry.air_runtime_id);
    const fs::path output = dir / "row.schematic";
    const Result<void> written = write_schematic(row, registry, output, ConversionOptions{});
    ASSERT_TRUE(written.ok) << written.error;
    const nlohmann::json read = schematic_arrays(output);
    ASSERT_TRUE(read.is_object());
    ASSERT_EQ(read.at("blocks").size(), entity_pair_cases().size());
    for (std::size_t x = 0; x < entity_pair_cases().size(); ++x) {
        const EntityPairCase& known = entity_pair_cases()[x];
        EXPECT_EQ(read.at("blocks").at(x).get<int>(), known.block) << known.label;
        EXPECT_EQ(read.at("data").at(x).get<int>(), known.data) << known.label;
    }
}

// A legacy file's pistons and shulker boxes come back as they were: the
// reader gives each the entity Bedrock keeps, the writer reads it back into
// the data value, and no entity counts as left out.
TEST_F(SchematicEntityPairs, LegacyPairsComeBackThroughSchematic) {
    if (!fs::exists(testkit::node_modules_dir() / "prismarine-nbt")) GTEST_SKIP() << "prismarine-nbt missing";
    const std::vector<std::uint8_t> blocks = {kPiston, kPistonHead, kPiston, kStickyPiston, kPistonHead, kRedShulkerBox, kRedShulkerBox};
    const std::vector<std::uint8_t> data = {kEast | kExtended, kEast, kEast, kEast | kExtended, kEast | kStickyHead, kUp, kEast};
    constexpr std::uint8_t kShort = 2, kByteArray = 7, kString = 8, kCompound = 10;
    const auto width = static_cast<std::int32_t>(blocks.size());
    schem_test::NbtBytes nbt;
    nbt.tag(kCompound, "Schematic").tag(kShort, "Width").i16(static_cast<std::int16_t>(width));
    nbt.tag(kShort, "Height").i16(1).tag(kShort, "Length").i16(1).tag(kString, "Materials").text("Alpha");
    nbt.tag(kByteArray, "Blocks").i32(width).raw(blocks).tag(kByteArray, "Data").i32(width).raw(data).end();
    const fs::path input = dir / "legacy.schematic", output = dir / "back.schematic";
    schem_test::write_gzip_file(input, nbt.bytes());
    ASSERT_EQ(kr_convert(context, input.string().c_str(), "Schematic", output.string().c_str(), 0), 1)
        << kr_last_error(context);
    kr_left_out record{};
    ASSERT_EQ(kr_last_left_out(context, &record), 1);
    EXPECT_EQ(record.left_out_block_entities, 0u);
    const nlohmann::json read = schematic_arrays(output);
    ASSERT_TRUE(read.is_object());
    EXPECT_EQ(read.at("blocks").get<std::vector<std::uint8_t>>(), blocks);
    EXPECT_EQ(read.at("data").get<std::vector<std::uint8_t>>(), data);
}

// The places the entities decide take what the budget leaves past the
// chunks: with nothing left, a row of arms is refused as the chunks would
// be, while the same row without entities is written.
TEST_F(SchematicEntityPairs, EntitiesTakeWhatTheChunksLeaveOfTheBudget) {
    RuntimeRegistry& registry = context->registry;
    const std::uint32_t piston = registry.find_java_runtime_id("minecraft:piston[extended=false,facing=east]").value_or(0);
    constexpr std::size_t kOneChunkRow = 16;
    std::vector<testkit::EntityRowCell> armed(kOneChunkRow, {piston, registry.air_runtime_id, piston_arm(kArmOut)});
    std::vector<testkit::EntityRowCell> bare(kOneChunkRow, {piston, registry.air_runtime_id, std::nullopt});
    ConversionOptions options;
    options.limits.soft_memory_budget = kMinimumWriterBudget;  // one chunk's window, nothing beside it
    const fs::path output = dir / "budget.schematic";
    EXPECT_TRUE(write_schematic(testkit::EntityRowStructure(bare, registry.air_runtime_id), registry, output, options).ok);
    EXPECT_EQ(write_schematic(testkit::EntityRowStructure(armed, registry.air_runtime_id), registry, output, options).error,
              "Schematic writer 的 chunk 窗口超过 soft_memory_budget");
    EXPECT_TRUE(
        write_schematic(testkit::EntityRowStructure(armed, registry.air_runtime_id), registry, output, ConversionOptions{})
            .ok);
}

// Only a block whose entity may choose its pair has its entity asked for:
// rows of chests, note blocks and beds, each with its entity, are written
// with nothing of the budget left past the chunks, as they would be without
// their entities, while the arms of the test above are refused there.
TEST_F(SchematicEntityPairs, EntitiesThatChooseNoPairTakeNothingOfTheBudget) {
    RuntimeRegistry& registry = context->registry;
    constexpr std::size_t kOneChunkRow = 16;
    ConversionOptions options;
    options.limits.soft_memory_budget = kMinimumWriterBudget;  // one chunk's window, nothing beside it
    const fs::path output = dir / "unpaired.schematic";
    const std::set<std::string> unpaired = {"left half of a chest", "note block of pitch 5", "blue bed"};
    for (const EntityPairCase& known : entity_pair_cases()) {
        if (!unpaired.contains(known.label)) continue;
        const std::uint32_t block = registry.find_java_runtime_id(known.java).value_or(registry.air_runtime_id);
        const std::vector<testkit::EntityRowCell> row(kOneChunkRow, {block, registry.air_runtime_id, known.entity});
        const Result<void> written =
            write_schematic(testkit::EntityRowStructure(row, registry.air_runtime_id), registry, output, options);
        EXPECT_TRUE(written.ok) << known.label << ": " << written.error;
    }
}

}  // namespace schematic_entity_pairs
}  // namespace korvel
