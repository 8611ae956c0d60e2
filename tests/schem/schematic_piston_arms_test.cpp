// Pistons of MCEdit Schematic files, whose data value says whether they are
// extended (8 and up) and which keep no entity for it: each gets the arm
// Bedrock keeps beside a piston, out or in as its data says, so that an
// MCStructure holds the arm's state and a Java file the piston's `extended`.
// The file is built byte by byte; the MCStructure written of it is read back
// by prismarine-nbt, the SchemV2 by nucleation.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/context.hpp"
#include "formats/schem/schematic_structure.hpp"
#include "korvel_shared.h"
#include "nbt/tree_footprint.hpp"
#include "platform/default_memory_budget.hpp"
#include "schem/schem_test_support.hpp"
#include "support/full_assets_context.hpp"
#include "support/nucleation_blocks.hpp"

namespace korvel {
// Named: a unity batch joins this file with others of the same names.
namespace schematic_piston_arms {

using namespace schem_test;

constexpr std::uint8_t kShort = 2, kByteArray = 7, kString = 8, kCompound = 10;
constexpr std::uint8_t kStickyPiston = 29, kPiston = 33, kPistonHead = 34;
constexpr std::uint8_t kDown = 0, kNorth = 2, kEast = 5;
// Set in a piston's data while extended, in a head's when it is a sticky piston's.
constexpr std::uint8_t kExtended = 8, kStickyHead = 8;
constexpr int kArmIn = 0, kArmOut = 2;

struct LegacyPistonCell {
    std::uint8_t block, data;
    std::string java;  // what a Java writer writes of it
    int arm = -1;      // the arm's state, none for a head
};

// One row along x: each kind in and out, an extended one's head in front of it.
const std::vector<LegacyPistonCell>& piston_cells() {
    static const std::vector<LegacyPistonCell> cells = {
        {kPiston, kEast | kExtended, "minecraft:piston[extended=true,facing=east]", kArmOut},
        {kPistonHead, kEast, "minecraft:piston_head[facing=east,short=false,type=normal]"},
        {kPiston, kEast, "minecraft:piston[extended=false,facing=east]", kArmIn},
        {kStickyPiston, kEast | kExtended, "minecraft:sticky_piston[extended=true,facing=east]", kArmOut},
        {kPistonHead, kEast | kStickyHead, "minecraft:piston_head[facing=east,short=false,type=sticky]"},
        {kStickyPiston, kEast, "minecraft:sticky_piston[extended=false,facing=east]", kArmIn},
        {kPiston, kDown | kExtended, "minecraft:piston[extended=true,facing=down]", kArmOut},
        {kStickyPiston, kNorth | kExtended, "minecraft:sticky_piston[extended=true,facing=north]", kArmOut},
    };
    return cells;
}

std::string row_schematic(const std::vector<std::uint8_t>& blocks, const std::vector<std::uint8_t>& data) {
    const auto width = static_cast<std::int32_t>(blocks.size());
    NbtBytes nbt;
    nbt.tag(kCompound, "Schematic");
    nbt.tag(kShort, "Width").i16(static_cast<std::int16_t>(width)).tag(kShort, "Height").i16(1);
    nbt.tag(kShort, "Length").i16(1).tag(kString, "Materials").text("Alpha");
    nbt.tag(kByteArray, "Blocks").i32(width).raw(blocks);
    nbt.tag(kByteArray, "Data").i32(width).raw(data);
    nbt.end();
    return nbt.bytes();
}

std::string piston_schematic() {
    std::vector<std::uint8_t> blocks, data;
    for (const LegacyPistonCell& cell : piston_cells()) {
        blocks.push_back(cell.block);
        data.push_back(cell.data);
    }
    return row_schematic(blocks, data);
}

class SchematicPistonArms : public ::testing::Test {
protected:
    void SetUp() override {
        context = testkit::full_assets_context();
        if (context == nullptr) GTEST_SKIP() << "generated assets missing";
        write_gzip_file(file, piston_schematic());
    }

    kr_context* context = nullptr;
    testkit::TempDir dir;
    const std::filesystem::path file = dir / "pistons.schematic";
};

TEST_F(SchematicPistonArms, MCStructureHoldsEachPistonsArmOutOrIn) {
    if (!std::filesystem::exists(testkit::node_modules_dir() / "prismarine-nbt")) GTEST_SKIP() << "prismarine-nbt missing";
    const std::filesystem::path output = dir / "pistons.mcstructure";
    ASSERT_EQ(kr_convert(context, file.string().c_str(), "MCStructure", output.string().c_str(), 0), 1)
        << kr_last_error(context);
    std::string listing;
    const std::filesystem::path script = testkit::source_dir() / "tests/nbt_structures/mcstructure_piston_arms.js";
    ASSERT_EQ(testkit::run_command("node '" + script.string() + "' '" + testkit::node_modules_dir().string() + "' '" +
                                       output.string() + "'",
                                   &listing),
              0)
        << listing;
    const nlohmann::json arms = nlohmann::json::parse(listing);
    std::size_t pistons = 0;
    for (std::size_t x = 0; x < piston_cells().size(); ++x) {
        const LegacyPistonCell& cell = piston_cells()[x];
        if (cell.arm < 0) continue;
        ++pistons;
        const std::string at = std::to_string(x) + ",0,0";
        ASSERT_TRUE(arms.contains(at)) << at;
        EXPECT_EQ(arms.at(at).get<int>(), cell.arm) << at;
    }
    EXPECT_EQ(arms.size(), pistons);
}

TEST_F(SchematicPistonArms, SchemV2WritesExtendedAsTheDataSaysAndKeepsEveryArm) {
    if (!std::filesystem::exists(testkit::node_modules_dir() / "nucleation")) GTEST_SKIP() << "nucleation missing (tests/node)";
    const std::filesystem::path output = dir / "pistons.schem";
    ASSERT_EQ(kr_convert(context, file.string().c_str(), "SchemV2", output.string().c_str(), 0), 1)
        << kr_last_error(context);
    kr_left_out record{};
    ASSERT_EQ(kr_last_left_out(context, &record), 1);
    EXPECT_EQ(record.left_out_block_entities, 0u);
    const testkit::NucleationBlocks read = testkit::nucleation_blocks(false, output);
    for (std::size_t x = 0; x < piston_cells().size(); ++x)
        EXPECT_EQ(read.at(static_cast<int>(x), 0, 0), piston_cells()[x].java) << "at " << x;
}

// One piston of a file with no entities: the list of pistons and the arm it
// adds count their storage at capacity and their bytes as allocated, beside
// Blocks and Data.
TEST_F(SchematicPistonArms, ArmsCountTheirListsAndBytesAsAllocated) {
    const std::filesystem::path one = dir / "one.schematic";
    write_gzip_file(one, row_schematic({kPiston}, {kNorth | kExtended}));
    const auto read_within = [&](std::uint64_t budget) { return read_schematic_within(context->registry, one, budget); };
    const SchematicRead whole = read_within(kDefaultSoftMemoryBudget);
    ASSERT_TRUE(whole.outcome.ok) << whole.outcome.error;
    const ChunkPos origin{0, 0};
    const std::vector<BlockEntity> added = whole.structure->get_block_entities(std::span(&origin, 1)).value[origin];
    ASSERT_EQ(added.size(), 1u);
    const auto block = [](std::uint64_t bytes) { return nbt::allocation_bytes(bytes); };
    constexpr std::uint64_t kBlocksAndData = 1 + 1;
    const std::uint64_t needed = kBlocksAndData + block(sizeof(std::uint64_t)) + block(added[0].nbt.size()) +
                                 block(sizeof(BlockEntity));
    EXPECT_EQ(read_within(needed - 1).outcome.error, "解析 Schematic 失败: Schematic 活塞方块实体超过内存限制");
    const Result<void> exact = read_within(needed).outcome;
    EXPECT_TRUE(exact.ok) << exact.error;
}

}  // namespace schematic_piston_arms
}  // namespace korvel
