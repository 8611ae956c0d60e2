// Item data the game has no form for, met in the Java block entities of a
// placement, is left out and counted in the placement's profile.
#include <gtest/gtest.h>

#include <optional>

#include "blocks/typed_nbt_text.hpp"
#include "nbt/nbt_tags.hpp"
#include "pipeline_fakes.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/world_pipeline.hpp"
#include "world_fixture.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel::pipeline_test {
namespace {

TEST(PlacementProfile, CountsItemDataLeftOut) {
    testkit::TempDir temp;
    InstalledRegistry installed;
    GridStructure structure(1, Size{16, 16, 16});
    structure.fill = installed.id_of("minecraft:stone");
    structure.air = installed.air();
    // A potion the game lacks, and a sword with a Java-only enchantment beside one it knows.
    const auto chest = parse_snbt(
        R"({id:"minecraft:chest",Items:[{Slot:0b,id:"minecraft:potion",Count:1b,tag:{Potion:"minecraft:luck"}},)"
        R"({Slot:1b,id:"minecraft:diamond_sword",Count:1b,tag:{Enchantments:[{id:"minecraft:sweeping",lvl:3s},{id:"minecraft:sharpness",lvl:1s}]}}]})");
    BlockEntity entity;
    entity.position = BlockPos{1, 2, 3};
    entity.nbt = nbt_to_le_bytes(chest->as<nbt::tag_compound>());
    structure.entities[{0, 0}] = {entity};
    WorldOpenOptions options;
    options.allow_temporary_spool = true;
    auto adapter = BedrockWorldAdapter::open(temp / "world", options);
    ASSERT_TRUE(adapter.ok) << adapter.error;
    std::optional<ConversionProfile> profile;
    WorldWriteOptions callbacks;
    callbacks.on_profile = [&](const ConversionProfile& p) { profile = p; };
    ASSERT_TRUE(write_structure_to_world(structure, adapter.value, SubChunkPos{}, callbacks).ok);
    ASSERT_TRUE(adapter.value.commit().ok);
    ASSERT_TRUE(profile.has_value());
    EXPECT_EQ(profile->left_out_item_data, 2u);
}

}  // namespace
}  // namespace korvel::pipeline_test
