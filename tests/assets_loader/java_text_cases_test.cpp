// Java-edition texts on the full generated assets: partial states take the
// block's defaults, exact states stay exact, unknown names resolve to nothing;
// and the one Java state the writers choose for a Bedrock state.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/context.hpp"
#include "blocks/java_entity_state.hpp"
#include "blocks/state_text.hpp"
#include "nbt/nbt_tags.hpp"
#include "support/full_assets_context.hpp"

namespace korvel::assets_test {
namespace {

class JavaTextCases : public ::testing::Test {
protected:
    void SetUp() override {
        if (testkit::full_assets_context() == nullptr) GTEST_SKIP() << "generated assets missing: run tools/setup.sh";
    }
    static RuntimeRegistry& registry() { return testkit::full_assets_context()->registry; }
};

struct JavaTextCase {
    const char* text;
    // The full state the text must give the same identifier as; empty for none.
    const char* same_as;
    // The Bedrock name it must give; empty when the text must not resolve.
    const char* bedrock_name;
};

const std::vector<JavaTextCase> kJavaTextCases = {
    // Partial states: every omitted property takes the block's default.
    {"minecraft:furnace[facing=east]", "minecraft:furnace[facing=east,lit=false]", "minecraft:furnace"},
    {"minecraft:repeater[delay=2,facing=north]", "minecraft:repeater[delay=2,facing=north,locked=false,powered=false]",
     "minecraft:unpowered_repeater"},
    {"comparator[facing=south]", "minecraft:comparator[facing=south,mode=compare,powered=false]",
     "minecraft:unpowered_comparator"},
    {"minecraft:oak_stairs[facing=east]", "minecraft:oak_stairs[facing=east,half=bottom,shape=straight,waterlogged=false]",
     "minecraft:oak_stairs"},
    {"Minecraft:Furnace[facing=West]", "minecraft:furnace[facing=west,lit=false]", "minecraft:furnace"},
    {"minecraft:redstone_lamp[]", "minecraft:redstone_lamp[lit=false]", "minecraft:redstone_lamp"},
    // A property the block does not have is left out; the rest still completes.
    {"minecraft:lever[powered=true,modded_glow=7]", "minecraft:lever[face=wall,facing=north,powered=true]",
     "minecraft:lever"},
    // Renamed Java names complete with the defaults of their new name.
    {"minecraft:grass_path", "minecraft:dirt_path", "minecraft:grass_path"},
    // Exact states stay what they say.
    {"minecraft:furnace[facing=east,lit=true]", "", "minecraft:lit_furnace"},
    {"minecraft:repeater[delay=2,facing=north,locked=false,powered=true]", "", "minecraft:powered_repeater"},
    // A value the block does not have falls back to the nearest candidate.
    {"minecraft:furnace[facing=up]", "", "minecraft:furnace"},
    // Unknown modded names resolve to nothing: the reader decides what they become.
    {"examplemod:gizmo[power=3]", "", ""},
    {"examplemod:gizmo", "", ""},
};

TEST_F(JavaTextCases, EachTextGivesItsState) {
    for (const JavaTextCase& known : kJavaTextCases) {
        SCOPED_TRACE(known.text);
        const std::optional<std::uint32_t> id = registry().resolve_runtime_id(known.text);
        if (std::string(known.bedrock_name).empty()) {
            EXPECT_FALSE(id);
            continue;
        }
        ASSERT_TRUE(id);
        EXPECT_EQ(registry().find_block_state(*id)->name, known.bedrock_name);
        if (std::string(known.same_as).empty()) continue;
        EXPECT_EQ(id, registry().find_java_runtime_id(known.same_as)) << "not the same state as " << known.same_as;
    }
}

struct JavaChoiceCase {
    const char* bedrock_of;  // a Java text naming the Bedrock state
    const char* java_state;  // the Java state the writers choose, empty for none
};

const std::vector<JavaChoiceCase> kJavaChoiceCases = {
    // The plain block, without content the Bedrock state does not hold.
    {"minecraft:potted_bamboo", "minecraft:flower_pot"},
    {"minecraft:flower_pot", "minecraft:flower_pot"},
    // The block's default for what the Bedrock state leaves open.
    {"minecraft:furnace[facing=east,lit=false]", "minecraft:furnace[facing=east,lit=false]"},
    {"minecraft:oak_fence[east=true,north=false,south=false,waterlogged=false,west=false]",
     "minecraft:oak_fence[east=false,north=false,south=false,waterlogged=false,west=false]"},
    // Colour families without a block entity: red beds, white banners.
    {"minecraft:blue_bed[facing=south,occupied=false,part=foot]", "minecraft:red_bed[facing=south,occupied=false,part=foot]"},
    {"minecraft:black_banner[rotation=4]", "minecraft:white_banner[rotation=4]"},
    {"minecraft:lime_wall_banner[facing=east]", "minecraft:white_wall_banner[facing=east]"},
    // Current names, not the ones the Java edition has since renamed.
    {"minecraft:grass_path", "minecraft:dirt_path"},
    {"minecraft:sign[rotation=0,waterlogged=false]", "minecraft:oak_sign[rotation=0,waterlogged=false]"},
    // A block no Java block stands for has no Java state: the writers write air.
    {"minecraft:test_block[mode=start]", ""},
};

TEST_F(JavaTextCases, WritersChooseOneJavaStatePerBedrockState) {
    for (const JavaChoiceCase& known : kJavaChoiceCases) {
        SCOPED_TRACE(known.bedrock_of);
        const std::optional<std::uint32_t> id = registry().find_java_runtime_id(known.bedrock_of);
        ASSERT_TRUE(id);
        const std::optional<BlockState> chosen = registry().find_java_block_state(*id);
        if (std::string(known.java_state).empty()) {
            EXPECT_FALSE(chosen) << java_state_text(*chosen);
            continue;
        }
        ASSERT_TRUE(chosen);
        EXPECT_EQ(java_state_text(*chosen), known.java_state);
    }
}

struct EntityChoiceCase {
    const char* bedrock_of;  // a Java text naming the Bedrock state
    const char* entity_id;
    const char* key;         // "color" (byte), "Base" (int) or "PlantBlock" (the plant's name)
    std::int32_t number;
    const char* plant;
    const char* java_name;  // the Java block the entity makes of it, empty for no change
};

nbt::tag_compound entity_of(const EntityChoiceCase& known) {
    nbt::tag_compound entity{{"id", known.entity_id}};
    const std::string key = known.key;
    if (key == "color") entity.put(key, static_cast<std::int8_t>(known.number));
    if (key == "Base") entity.put(key, known.number);
    if (key == "PlantBlock") entity.put(key, nbt::tag_compound{{"name", known.plant}});
    return entity;
}

TEST_F(JavaTextCases, BedrockEntitiesNameColourAndPlant) {
    const std::vector<EntityChoiceCase> cases = {
        {"minecraft:red_bed[facing=south,occupied=false,part=foot]", "Bed", "color", 11, "", "minecraft:blue_bed"},
        {"minecraft:red_bed[facing=south,occupied=false,part=head]", "Bed", "color", 14, "", ""},
        {"minecraft:red_bed[facing=south,occupied=false,part=head]", "Bed", "color", 16, "", ""},
        {"minecraft:white_banner[rotation=0]", "Banner", "Base", 0, "", "minecraft:black_banner"},
        {"minecraft:white_wall_banner[facing=north]", "Banner", "Base", 4, "", "minecraft:blue_wall_banner"},
        {"minecraft:flower_pot", "FlowerPot", "PlantBlock", 0, "minecraft:bamboo", "minecraft:potted_bamboo"},
        {"minecraft:flower_pot", "FlowerPot", "PlantBlock", 0, "minecraft:stone", ""},
        {"minecraft:furnace[facing=east,lit=false]", "Furnace", "color", 3, "", ""},
    };
    for (const EntityChoiceCase& known : cases) {
        SCOPED_TRACE(known.bedrock_of);
        const std::optional<std::uint32_t> id = registry().find_java_runtime_id(known.bedrock_of);
        ASSERT_TRUE(id);
        const std::optional<BlockState> chosen = java_state_with_entity(registry(), *id, entity_of(known));
        if (std::string(known.java_name).empty()) {
            EXPECT_FALSE(chosen) << java_state_text(*chosen);
            continue;
        }
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->name, known.java_name);
        EXPECT_EQ(registry().find_java_runtime_id(java_state_text(*chosen)), id);
    }
}

// Bedrock keeps a floor skull's sixteen steps in the entity, in degrees.
TEST_F(JavaTextCases, BedrockSkullEntitiesTurnTheJavaSkull) {
    const std::pair<float, const char*> cases[] = {{90.0f, "4"}, {-22.5f, "15"}, {337.5f, "15"}, {0.0f, ""}};
    const std::optional<std::uint32_t> id = registry().find_java_runtime_id("minecraft:creeper_head[powered=false,rotation=0]");
    ASSERT_TRUE(id);
    for (const auto& [degrees, step] : cases) {
        SCOPED_TRACE(degrees);
        const nbt::tag_compound entity{{"id", "Skull"}, {"SkullType", std::int8_t{4}}, {"Rotation", degrees}};
        const std::optional<BlockState> chosen = java_state_with_entity(registry(), *id, entity);
        if (std::string(step).empty()) {
            EXPECT_FALSE(chosen) << java_state_text(*chosen);
            continue;
        }
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->name, "minecraft:creeper_head");
        EXPECT_NE(java_state_text(*chosen).find(std::string("rotation=") + step), std::string::npos)
            << java_state_text(*chosen);
        EXPECT_EQ(registry().find_java_runtime_id(java_state_text(*chosen)), id);
    }
}

}  // namespace
}  // namespace korvel::assets_test
