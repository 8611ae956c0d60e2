// Chests of MCEdit Schematic files, which keep no chest half: a chest with
// exactly one chest of the same kind and facing beside it, left or right of
// its facing, pairs with it as the game's 1.13 upgrade pairs them; runs of
// three, chests of another kind or facing and lone chests stay single. The
// file is built byte by byte; the Litematic written of it is read back by
// nucleation.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "api/context.hpp"
#include "formats/schem/schematic_structure.hpp"
#include "korvel_shared.h"
#include "nbt/io/stream_reader.hpp"
#include "nbt/nbt_tags.hpp"
#include "nbt/tree_footprint.hpp"
#include "platform/default_memory_budget.hpp"
#include "schem/schem_test_support.hpp"
#include "support/full_assets_context.hpp"
#include "support/nucleation_blocks.hpp"

namespace korvel {
// Named: a unity batch joins this file with others of the same names.
namespace schematic_chest_pairs {

using namespace schem_test;

constexpr std::uint8_t kByte = 1, kShort = 2, kInt = 3, kByteArray = 7, kString = 8, kList = 9, kCompound = 10;
constexpr std::uint8_t kChest = 54, kTrappedChest = 146;
constexpr std::uint8_t kNorth = 2, kSouth = 3, kEast = 5;
constexpr int kWidth = 12, kLength = 3;

struct LegacyChestCell {
    int x, z;
    std::uint8_t block, data;
    bool tile_entity;              // the file keeps one (with a diamond in it)
    std::optional<std::pair<int, int>> partner;  // the step to the partner; none for a single chest
};

// A chest facing north has its left half's partner to the east, one facing
// east to the south, one facing south to the west.
const std::vector<LegacyChestCell>& chest_cells() {
    static const std::vector<LegacyChestCell> cells = {
        {0, 0, kChest, kNorth, true, std::pair{1, 0}},
        {1, 0, kChest, kNorth, true, std::pair{-1, 0}},
        {3, 0, kChest, kNorth, true, std::nullopt},  // a run of three
        {4, 0, kChest, kNorth, true, std::nullopt},
        {5, 0, kChest, kNorth, true, std::nullopt},
        {7, 0, kChest, kNorth, true, std::nullopt},  // alone
        {9, 0, kChest, kNorth, true, std::nullopt},  // beside a trapped chest
        {10, 0, kTrappedChest, kNorth, true, std::nullopt},
        {11, 0, kChest, kEast, false, std::pair{0, 1}},  // a pair without tile entities
        {11, 1, kChest, kEast, false, std::pair{0, -1}},
        {0, 2, kChest, kNorth, true, std::nullopt},  // beside a chest facing south
        {1, 2, kChest, kSouth, true, std::nullopt},
        {3, 2, kTrappedChest, kSouth, true, std::pair{1, 0}},
        {4, 2, kTrappedChest, kSouth, true, std::pair{-1, 0}},
    };
    return cells;
}

bool left_half(const LegacyChestCell& cell) {
    const int facing_dx[] = {0, 0, 0, 0, -1, 1}, facing_dz[] = {0, 0, -1, 1, 0, 0};
    // A quarter turn clockwise of the facing, seen from above.
    return cell.partner->first == -facing_dz[cell.data] && cell.partner->second == facing_dx[cell.data];
}

std::string chest_schematic() {
    std::vector<std::uint8_t> blocks(kWidth * kLength, 0), data(kWidth * kLength, 0);
    for (const LegacyChestCell& cell : chest_cells()) {
        blocks[static_cast<std::size_t>(cell.z * kWidth + cell.x)] = cell.block;
        data[static_cast<std::size_t>(cell.z * kWidth + cell.x)] = cell.data;
    }
    NbtBytes nbt;
    nbt.tag(kCompound, "Schematic");
    nbt.tag(kShort, "Width").i16(kWidth).tag(kShort, "Height").i16(1).tag(kShort, "Length").i16(kLength);
    nbt.tag(kString, "Materials").text("Alpha");
    nbt.tag(kByteArray, "Blocks").i32(kWidth * kLength).raw(blocks);
    nbt.tag(kByteArray, "Data").i32(kWidth * kLength).raw(data);
    int tiles = 0;
    for (const LegacyChestCell& cell : chest_cells()) tiles += cell.tile_entity ? 1 : 0;
    nbt.tag(kList, "TileEntities").u8(kCompound).i32(tiles);
    for (const LegacyChestCell& cell : chest_cells()) {
        if (!cell.tile_entity) continue;
        nbt.tag(kString, "id").text("Chest");  // trapped chests too, as saves before 1.13 named them
        nbt.tag(kInt, "x").i32(cell.x).tag(kInt, "y").i32(0).tag(kInt, "z").i32(cell.z);
        nbt.tag(kList, "Items").u8(kCompound).i32(1);
        nbt.tag(kString, "id").text("minecraft:diamond").tag(kByte, "Count").u8(1).tag(kByte, "Slot").u8(0);
        nbt.tag(kShort, "Damage").i16(0).end();
        nbt.end();
    }
    nbt.end();
    return nbt.bytes();
}

std::optional<std::int64_t> integer(const nbt::tag_compound& entity, const char* key) {
    const auto found = entity.find(key);
    if (found == entity.end()) return std::nullopt;
    const nbt::tag& tag = found->second.get();
    if (tag.get_type() == nbt::tag_type::Int) return tag.as<nbt::tag_int>().get();
    if (tag.get_type() == nbt::tag_type::Byte) return tag.as<nbt::tag_byte>().get();
    return std::nullopt;
}

class SchematicChestPairs : public ::testing::Test {
protected:
    void SetUp() override {
        context = testkit::full_assets_context();
        if (context == nullptr) GTEST_SKIP() << "generated assets missing";
        write_gzip_file(file, chest_schematic());
    }

    kr_context* context = nullptr;
    testkit::TempDir dir;
    const std::filesystem::path file = dir / "chests.schematic";
};

TEST_F(SchematicChestPairs, ChestsBesideTheirOnlyLikeNeighbourNameItAsPartner) {
    SchematicStructure structure(context->registry);
    const Result<void> read = structure.read(file);
    ASSERT_TRUE(read.ok) << read.error;
    const ChunkPos origin{0, 0};
    Result<BlockEntityMap> listed = structure.get_block_entities(std::span(&origin, 1));
    ASSERT_TRUE(listed.ok) << listed.error;
    std::map<std::pair<int, int>, nbt::tag_compound> entities;
    for (const BlockEntity& entity : listed.value[origin]) {
        std::istringstream input(std::string(entity.nbt.begin(), entity.nbt.end()), std::ios::binary);
        entities[{entity.position.x, entity.position.z}] =
            std::move(*nbt::io::stream_reader(input, endian::little).read_compound().second);
    }
    for (const LegacyChestCell& cell : chest_cells()) {
        SCOPED_TRACE(std::to_string(cell.x) + " " + std::to_string(cell.z));
        const auto found = entities.find({cell.x, cell.z});
        if (!cell.partner) {
            if (found != entities.end()) EXPECT_EQ(found->second.find("pairx"), found->second.end());
            EXPECT_EQ(found != entities.end(), cell.tile_entity);
            continue;
        }
        ASSERT_NE(found, entities.end());
        const nbt::tag_compound& entity = found->second;
        EXPECT_EQ(*integer(entity, "pairx") - *integer(entity, "x"), cell.partner->first);
        EXPECT_EQ(*integer(entity, "pairz") - *integer(entity, "z"), cell.partner->second);
        // Bedrock's pair is led by the half Java calls right.
        EXPECT_EQ(integer(entity, "pairlead"), left_half(cell) ? 0 : 1);
        // The diamond of the file's tile entity stays; a chest without one gets an empty one.
        const auto items = entity.find("Items");
        ASSERT_NE(items, entity.end());
        EXPECT_EQ(items->second.get().as<nbt::tag_list>().size(), cell.tile_entity ? 1u : 0u);
    }
}

TEST_F(SchematicChestPairs, LitematicShowsTheHalvesTheUpgradeWouldMake) {
    if (!std::filesystem::exists(testkit::node_modules_dir() / "nucleation")) GTEST_SKIP() << "nucleation missing (tests/node)";
    const std::filesystem::path output = dir / "chests.litematic";
    ASSERT_EQ(kr_convert(context, file.string().c_str(), "Litematic", output.string().c_str(), 0), 1) << kr_last_error(context);
    const testkit::NucleationBlocks read = testkit::nucleation_blocks(true, output);
    for (const LegacyChestCell& cell : chest_cells()) {
        SCOPED_TRACE(std::to_string(cell.x) + " " + std::to_string(cell.z));
        const std::string half = !cell.partner ? "single" : left_half(cell) ? "left" : "right";
        EXPECT_NE(read.at(cell.x, 0, cell.z).find("type=" + half), std::string::npos) << read.at(cell.x, 0, cell.z);
    }
}

// Two chests facing east, one behind the other, without tile entities: the
// pairing's list of pairs and the two entities it adds count their storage
// at capacity (old and new block while a list grows) and their bytes as
// allocated, beside Blocks and Data.
TEST_F(SchematicChestPairs, PairingCountsItsListsAndBytesAsAllocated) {
    NbtBytes nbt;
    nbt.tag(kCompound, "Schematic");
    nbt.tag(kShort, "Width").i16(1).tag(kShort, "Height").i16(1).tag(kShort, "Length").i16(2);
    nbt.tag(kByteArray, "Blocks").i32(2).raw({kChest, kChest});
    nbt.tag(kByteArray, "Data").i32(2).raw({kEast, kEast});
    nbt.end();
    const std::filesystem::path pair = dir / "pair.schematic";
    write_gzip_file(pair, nbt.bytes());
    const auto read_within = [&](std::uint64_t budget) { return read_schematic_within(context->registry, pair, budget); };
    const SchematicRead whole = read_within(kDefaultSoftMemoryBudget);
    ASSERT_TRUE(whole.outcome.ok) << whole.outcome.error;
    const ChunkPos origin{0, 0};
    const std::vector<BlockEntity> added = whole.structure->get_block_entities(std::span(&origin, 1)).value[origin];
    ASSERT_EQ(added.size(), 2u);
    const auto block = [](std::uint64_t bytes) { return nbt::allocation_bytes(bytes); };
    constexpr std::uint64_t kBlocksAndData = 2 + 2;
    const std::uint64_t pairs = block(2 * 24);  // two pairs, each a cell, a chest and a side
    // The second entity's bytes are held while the list of one moves into two slots.
    const std::uint64_t needed = kBlocksAndData + pairs + block(added[0].nbt.size()) + block(added[1].nbt.size()) +
                                 block(sizeof(BlockEntity)) + block(2 * sizeof(BlockEntity));
    EXPECT_EQ(read_within(needed - 1).outcome.error, "解析 Schematic 失败: Schematic 箱子方块实体超过内存限制");
    const Result<void> exact = read_within(needed).outcome;
    EXPECT_TRUE(exact.ok) << exact.error;
}

}  // namespace schematic_chest_pairs
}  // namespace korvel
