// Container block-entity ids by block name.
#include <gtest/gtest.h>

#include "formats/common/container_block_entity_id.hpp"

namespace korvel {
namespace {

// Lit and unlit blocks of a furnace kind share one id, as do both chests. The last case shows that
// shulker boxes are matched by a part of the name: "undyed_shulker_box_x" has neither a namespace
// nor a clean ending, yet yields "ShulkerBox".
TEST(ContainerBlockEntityId, NamesMapToTheirContainerIds) {
    const std::pair<const char*, const char*> cases[] = {
        {"minecraft:blast_furnace", "BlastFurnace"}, {"minecraft:lit_blast_furnace", "BlastFurnace"},
        {"minecraft:furnace", "Furnace"},            {"minecraft:lit_furnace", "Furnace"},
        {"minecraft:smoker", "Smoker"},              {"minecraft:lit_smoker", "Smoker"},
        {"minecraft:chest", "Chest"},                {"minecraft:trapped_chest", "Chest"},
        {"minecraft:hopper", "Hopper"},              {"minecraft:dispenser", "Dispenser"},
        {"minecraft:dropper", "Dropper"},            {"minecraft:barrel", "Barrel"},
        {"minecraft:crafter", "Crafter"},            {"shulker_box", "ShulkerBox"},
        {"minecraft:red_shulker_box", "ShulkerBox"}, {"undyed_shulker_box_x", "ShulkerBox"},
    };
    for (const auto& [name, id] : cases) EXPECT_EQ(container_block_entity_id(name), id) << name;
}

TEST(ContainerBlockEntityId, OtherNamesHaveNoId) {
    // Other containers need the exact name: a missing namespace, a capital letter or a trailing
    // space is enough to lose the id. "shulker_bo" is one letter short of the shared shulker part.
    for (const char* name : {"chest", "minecraft:Chest", "minecraft:chest ", "minecraft:stone", "shulker_bo", "",
                             "minecraft:ender_chest"}) {
        EXPECT_EQ(container_block_entity_id(name), "") << name;
    }
}

}  // namespace
}  // namespace korvel
