#include "support/java_choice_cases.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace korvel::testkit {
namespace {

constexpr std::string_view kUnknownName = "minecraft:unknown";
constexpr std::int32_t kBlockVersion = 18168865;

nbt::tag_compound bedrock_block(const char* name) {
    return nbt::tag_compound{{"name", name}, {"states", nbt::tag_compound{}}, {"version", kBlockVersion}};
}

}  // namespace

const std::vector<JavaChoiceCase>& java_choice_cases() {
    static const std::vector<JavaChoiceCase> cases = {
        {"red bed", "minecraft:red_bed[facing=south,occupied=false,part=head]",
         nbt::tag_compound{{"id", "Bed"}, {"color", std::int8_t{14}}}, false,
         "minecraft:red_bed[facing=south,occupied=false,part=head]"},
        {"blue bed", "minecraft:red_bed[facing=south,occupied=false,part=foot]",
         nbt::tag_compound{{"id", "Bed"}, {"color", std::int8_t{11}}}, false,
         "minecraft:blue_bed[facing=south,occupied=false,part=foot]"},
        {"banner base colour", "minecraft:white_banner[rotation=0]",
         nbt::tag_compound{{"id", "Banner"}, {"Base", std::int32_t{4}}, {"Type", std::int32_t{0}}}, false,
         "minecraft:blue_banner[rotation=0]"},
        {"potted bamboo", "minecraft:flower_pot",
         nbt::tag_compound{{"id", "FlowerPot"}, {"PlantBlock", bedrock_block("minecraft:bamboo")}}, false,
         "minecraft:potted_bamboo"},
        {"empty pot", "minecraft:flower_pot", nbt::tag_compound{{"id", "FlowerPot"}}, false, "minecraft:flower_pot"},
        {"pot without an entity", "minecraft:flower_pot", {}, false, "minecraft:flower_pot"},
        {"skull rotation", "minecraft:creeper_head[powered=false,rotation=0]",
         nbt::tag_compound{{"id", "Skull"}, {"SkullType", std::int8_t{4}}, {"Rotation", 90.0f}}, false,
         "minecraft:creeper_head[powered=false,rotation=4]"},
        {"stairs in water", "minecraft:oak_stairs[facing=east,half=top,shape=straight,waterlogged=false]", {}, true,
         "minecraft:oak_stairs[facing=east,half=top,shape=straight,waterlogged=true]"},
        {"unknown block", "minecraft:unknown", {}, false, "minecraft:air"},
    };
    return cases;
}

std::vector<EntityRowCell> java_choice_cells(RuntimeRegistry& registry) {
    const std::uint32_t air = registry.air_runtime_id;
    const std::uint32_t water = registry.find_java_runtime_id("minecraft:water[level=0]").value_or(air);
    EXPECT_NE(water, air);
    std::vector<EntityRowCell> cells;
    for (const JavaChoiceCase& known : java_choice_cases()) {
        const std::optional<std::uint32_t> id = known.bedrock_of == kUnknownName
                                                    ? registry.get_or_assign_runtime_id(BlockState{known.bedrock_of, {}, 0})
                                                    : registry.find_java_runtime_id(known.bedrock_of);
        EXPECT_TRUE(id) << known.label;
        EntityRowCell cell{id.value_or(air), known.in_water ? water : air, std::nullopt};
        if (known.entity.size() != 0) cell.entity = known.entity;
        cells.push_back(std::move(cell));
    }
    return cells;
}

}  // namespace korvel::testkit
