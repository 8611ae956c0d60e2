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

// Air all round: no chest has a partner.
BlockBeside air_beside(const RuntimeRegistry& registry) {
    return [air = registry.air_runtime_id](std::int32_t, std::int32_t) { return NeighbourBlock{air, std::nullopt}; };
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
        const std::optional<BlockState> chosen = java_state_with_entity(registry(), *id, entity_of(known), air_beside(registry()));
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
        const std::optional<BlockState> chosen = java_state_with_entity(registry(), *id, entity, air_beside(registry()));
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

// A chest's entity fields as the game keeps them: its own x and z, and its
// partner's `dx` and `dz` away, each written only when given.
nbt::tag_compound chest_entity(std::optional<std::int64_t> x, std::optional<std::int64_t> z, std::int64_t dx, std::int64_t dz) {
    nbt::tag_compound entity{{"id", "Chest"}, {"y", std::int32_t{5}}};
    // The game keeps int32 fields: a partner past the largest x wraps round.
    const auto wrapped = [](std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); };
    if (x) {
        entity.put("x", wrapped(*x));
        entity.put("pairx", wrapped(*x + dx));
    }
    if (z) {
        entity.put("z", wrapped(*z));
        entity.put("pairz", wrapped(*z + dz));
    }
    return entity;
}

struct EntityFieldCase {
    const char* label;
    const char* block;   // the Java text of the entity's block
    nbt::tag_compound entity;
    const char* beside;  // the Java text of every block around it
    const char* chosen;  // a property the chosen state holds, empty for no change
    // The entity of every block around it; none by default.
    std::optional<nbt::tag_compound> beside_entity = std::nullopt;
};

// A chest's half, a note block's pitch and a shulker box's facing come from
// the entity; a value Java cannot hold, or a partner that is not the chest's
// other half beside it, changes nothing.
TEST_F(JavaTextCases, BedrockEntitiesSetChestHalfPitchAndFacing) {
    constexpr const char* kNorthChest = "minecraft:chest[facing=north,type=single,waterlogged=false]";
    constexpr const char* kNote = "minecraft:note_block[instrument=harp,note=0,powered=false]";
    constexpr const char* kShulker = "minecraft:shulker_box[facing=up]";
    const auto note = [](std::int32_t pitch) { return nbt::tag_compound{{"id", "Music"}, {"note", static_cast<std::int8_t>(pitch)}}; };
    const auto facing = [](std::int32_t number) {
        return nbt::tag_compound{{"id", "ShulkerBox"}, {"facing", static_cast<std::int8_t>(number)}};
    };
    const EntityFieldCase cases[] = {
        {"partner east of a north chest", kNorthChest, chest_entity(10, 20, 1, 0), kNorthChest, "type=left",
         chest_entity(11, 20, -1, 0)},
        {"partner west of a north chest", kNorthChest, chest_entity(10, 20, -1, 0), kNorthChest, "type=right",
         chest_entity(9, 20, 1, 0)},
        {"coordinates that wrap", kNorthChest, chest_entity(2147483647, 20, 1, 0), kNorthChest, "type=left",
         chest_entity(-2147483648LL, 20, -1, 0)},
        {"partner naming nobody", kNorthChest, chest_entity(10, 20, 1, 0), kNorthChest, "",
         nbt::tag_compound{{"id", "Chest"}, {"x", 11}, {"z", 20}}},
        {"partner without an entity", kNorthChest, chest_entity(10, 20, 1, 0), kNorthChest, ""},
        {"partner naming another chest", kNorthChest, chest_entity(10, 20, 1, 0), kNorthChest, "",
         chest_entity(11, 20, 1, 0)},
        {"partner in front", kNorthChest, chest_entity(10, 20, 0, -1), kNorthChest, ""},
        {"partner two away", kNorthChest, chest_entity(10, 20, 2, 0), kNorthChest, ""},
        {"partner on the diagonal", kNorthChest, chest_entity(10, 20, 1, 1), kNorthChest, ""},
        {"partner facing south", kNorthChest, chest_entity(10, 20, 1, 0),
         "minecraft:chest[facing=south,type=single,waterlogged=false]", ""},
        {"partner a trapped chest", kNorthChest, chest_entity(10, 20, 1, 0),
         "minecraft:trapped_chest[facing=north,type=single,waterlogged=false]", ""},
        {"partner stone", kNorthChest, chest_entity(10, 20, 1, 0), "minecraft:stone", ""},
        {"no own x", kNorthChest, chest_entity(std::nullopt, 20, 1, 0), kNorthChest, ""},
        {"no pair", kNorthChest, nbt::tag_compound{{"id", "Chest"}, {"x", 1}, {"z", 1}}, kNorthChest, ""},
        {"highest pitch", kNote, note(24), "minecraft:stone", "note=24"},
        {"pitch past the highest", kNote, note(25), "minecraft:stone", ""},
        {"negative pitch", kNote, note(-1), "minecraft:stone", ""},
        {"facing down", kShulker, facing(0), "minecraft:stone", "facing=down"},
        {"facing up", kShulker, facing(1), "minecraft:stone", ""},
        {"facing past east", kShulker, facing(6), "minecraft:stone", ""},
    };
    for (const EntityFieldCase& known : cases) {
        SCOPED_TRACE(known.label);
        const std::optional<std::uint32_t> id = registry().find_java_runtime_id(known.block);
        const std::optional<std::uint32_t> beside = registry().find_java_runtime_id(known.beside);
        ASSERT_TRUE(id && beside);
        const std::optional<BlockState> chosen =
            java_state_with_entity(registry(), *id, known.entity, [&](std::int32_t, std::int32_t) {
                return NeighbourBlock{*beside, known.beside_entity};
            });
        if (std::string(known.chosen).empty()) {
            EXPECT_FALSE(chosen) << java_state_text(*chosen);
            continue;
        }
        ASSERT_TRUE(chosen);
        EXPECT_NE(java_state_text(*chosen).find(known.chosen), std::string::npos) << java_state_text(*chosen);
        EXPECT_EQ(registry().find_java_runtime_id(java_state_text(*chosen)), id);
    }
}

}  // namespace
}  // namespace korvel::assets_test
