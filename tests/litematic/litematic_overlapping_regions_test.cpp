// Two overlapping regions of a Litematic file: "a" holds stocked chests at
// x 0 and 1, "b", applied later, stone at x 1. The stone is the block kept
// there, so the chest's entity goes with the chest: neither an MCStructure,
// nor what BDX leaves out, nor a world the file is placed into holds it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "api/context.hpp"
#include "litematic/litematic_test_support.hpp"
#include "nbt/nbt_tags.hpp"
#include "support/full_assets_context.hpp"
#include "support/nbt_bytes.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using litematic_test::entry;
using litematic_test::le_compound;
using litematic_test::Part;
using testkit::NbtBytes;

// NBT tag ids of the chests written below.
constexpr std::uint8_t kByteTag = 1, kIntTag = 3, kStringTag = 8, kListTag = 9, kCompoundTag = 10;

Part stocked_chest(int x) {
    return [x](NbtBytes& n) {
        n.tag(kIntTag, "x").i32(x).tag(kIntTag, "y").i32(0).tag(kIntTag, "z").i32(0);
        n.tag(kStringTag, "id").text("minecraft:chest");
        n.tag(kListTag, "Items").u8(kCompoundTag).i32(1);
        n.tag(kByteTag, "Slot").u8(0).tag(kStringTag, "id").text("minecraft:diamond");
        n.tag(kByteTag, "Count").u8(1).end();
    };
}

std::string covered_chest_document() {
    const std::vector<std::pair<std::string, std::string>> single{
        {"facing", "north"}, {"type", "single"}, {"waterlogged", "false"}};
    litematic_test::RegionDoc chests;
    chests.name = "a";
    chests.size = {2, 1, 1};
    chests.palette = {entry("minecraft:air"), entry("minecraft:chest", single)};
    chests.words = litematic_test::pack_bits({1, 1}, 2);
    chests.tile_entities = {stocked_chest(0), stocked_chest(1)};
    litematic_test::RegionDoc stone;
    stone.name = "b";
    stone.position = {1, 0, 0};
    stone.words = litematic_test::pack_bits({1}, 2);
    litematic_test::LitematicDoc doc;
    doc.regions = {chests, stone};
    return litematic_document(doc);
}

class LitematicOverlappingRegions : public ::testing::Test {
protected:
    void SetUp() override {
        context = testkit::full_assets_context();
        if (context == nullptr) GTEST_SKIP() << "generated assets missing";
        file = dir / "covered.litematic";
        testkit::write_gzip_file(file, covered_chest_document());
    }

    kr_context* context = nullptr;
    testkit::TempDir dir;
    fs::path file;
};

// Its cells x outermost: the chest at index 0, the stone at 1.
TEST_F(LitematicOverlappingRegions, McStructureHoldsNoEntityAtTheStone) {
    const fs::path output = dir / "covered.mcstructure";
    ASSERT_EQ(kr_convert(context, file.c_str(), "MCStructure", output.c_str(), 0), 1) << kr_last_error(context);
    const nbt::tag_compound root = le_compound(testkit::read_file_text(output));
    const auto& structure = root.at("structure").as<nbt::tag_compound>();
    const auto& palette = structure.at("palette").as<nbt::tag_compound>().at("default").as<nbt::tag_compound>();
    const auto& positions = palette.at("block_position_data").as<nbt::tag_compound>();
    EXPECT_TRUE(positions.has_key("0"));
    EXPECT_FALSE(positions.has_key("1"));
    EXPECT_EQ(positions.size(), 1u);
}

// BDX keeps no chest contents: it leaves out the one chest's entity.
TEST_F(LitematicOverlappingRegions, BdxLeavesOutTheOneChestEntity) {
    const fs::path output = dir / "covered.bdx";
    ASSERT_EQ(kr_convert(context, file.c_str(), "BDX", output.c_str(), 0), 1) << kr_last_error(context);
    kr_left_out record{};
    ASSERT_EQ(kr_last_left_out(context, &record), 1);
    EXPECT_EQ(record.left_out_block_entities, 1u);
    EXPECT_EQ(record.non_air_blocks, 2u);
}

TEST_F(LitematicOverlappingRegions, PlacedTheStoneCarriesNoChest) {
    const fs::path world = dir / "world";
    ASSERT_EQ(kr_to_world(context, file.c_str(), world.c_str(), 0, 0, 0), 1) << kr_last_error(context);
    auto adapter = BedrockWorldAdapter::open(world, WorldOpenOptions{});
    ASSERT_TRUE(adapter.ok) << adapter.error;
    const auto loaded = adapter.value.load_block_entities({0, 0});
    ASSERT_TRUE(loaded.ok) << loaded.error;
    ASSERT_EQ(loaded.value.size(), 1u);
    EXPECT_EQ(loaded.value[0].position, (BlockPos{0, 0, 0}));
    const nbt::tag_compound chest = le_compound(std::string(loaded.value[0].nbt.begin(), loaded.value[0].nbt.end()));
    EXPECT_EQ(chest.at("id").as<nbt::tag_string>().get(), "Chest");
    EXPECT_EQ(chest.at("Items").as<nbt::tag_list>().size(), 1u);
    EXPECT_TRUE(adapter.value.discard().ok);
}

}  // namespace
}  // namespace korvel
