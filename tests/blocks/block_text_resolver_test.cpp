// The block-text resolution path over the full assets: the texts every
// Bedrock family is checked against, the forms a whole text may take, data
// values, and Java texts.
#include <gtest/gtest.h>

#include <string>

#include "api/context.hpp"
#include "blocks/block_text_resolver.hpp"
#include "blocks/unknown_block.hpp"
#include "support/bedrock_block_texts.hpp"
#include "support/full_assets_context.hpp"

namespace korvel {
namespace {

using testkit::registry_state_text;

struct ResolverCase {
    const char* text;
    std::optional<std::uint16_t> data;
    const char* state;  // "" when nothing resolves
};

class BlockTextResolver : public ::testing::Test {
protected:
    void SetUp() override {
        context = testkit::full_assets_context();
        if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
    }
    const RuntimeRegistry& registry() const { return context->registry; }
    kr_context* context = nullptr;
};

TEST_F(BlockTextResolver, EveryFamilyCase) {
    for (const testkit::BedrockTextCase& c : testkit::bedrock_text_cases()) {
        for (const auto quotes : {testkit::StateQuotes::none, testkit::StateQuotes::values,
                                  testkit::StateQuotes::keys_and_values}) {
            const std::string text = c.name + testkit::bedrock_state_list(c, quotes);
            const std::string expected = std::string(c.state) == "minecraft:unknown" ? "" : c.state;
            EXPECT_EQ(registry_state_text(registry(), resolve_bedrock_block_text(registry(), text)), expected) << text;
        }
    }
}

TEST_F(BlockTextResolver, BedrockTextForms) {
    const ResolverCase cases[] = {
        {"  Minecraft:Stone ", std::nullopt, "minecraft:stone"},
        {"minecraft:chest{\"minecraft:cardinal_direction\":\"north\"}", std::nullopt,
         "minecraft:chest[minecraft:cardinal_direction=north]"},
        {"chest [cardinal_direction=south]", std::nullopt, "minecraft:chest[minecraft:cardinal_direction=south]"},
        // Omitted states take the default's values; flags written as numbers are flags.
        {"minecraft:stone_brick_stairs[upside_down_bit=1]", std::nullopt,
         "minecraft:stone_brick_stairs[upside_down_bit=1,weirdo_direction=0]"},
        {"wool[color=red]", std::nullopt, "minecraft:red_wool"},
        // A data value decides a bare name; states the tables do not know fall back to it.
        {"minecraft:wool", 14, "minecraft:red_wool"},
        {"stone", 1, "minecraft:granite"},
        {"minecraft:stone[nonsense=1]", 1, "minecraft:granite"},
        {"minecraft:stone[nonsense=1]", std::nullopt, "minecraft:stone"},
        // A partial Java state takes its block's defaults, not the data value stored beside it.
        {"furnace[facing=east]", 0, "minecraft:furnace[minecraft:cardinal_direction=east]"},
        {"chest[facing=east]", 0, "minecraft:chest[minecraft:cardinal_direction=east]"},
        {"minecraft:stone_brick_stairs[facing=north,half=top]", 0,
         "minecraft:stone_brick_stairs[upside_down_bit=1,weirdo_direction=3]"},
        // A Java text inside a Bedrock format, after every Bedrock reading.
        {"minecraft:oak_stairs[facing=east,half=top,shape=straight,waterlogged=false]", std::nullopt,
         "minecraft:oak_stairs[upside_down_bit=1,weirdo_direction=0]"},
        {"mymod:widget", 3, ""},
    };
    for (const ResolverCase& c : cases) {
        EXPECT_EQ(registry_state_text(registry(), resolve_bedrock_block_text(registry(), c.text, c.data)), c.state)
            << c.text;
    }
}

// A state saved with its game's version reads as that game meant it, even
// where the old value also names a current state.
TEST_F(BlockTextResolver, VersionedStatesUpgradeBeforeTheyAreTakenAsCurrent) {
    struct VersionedCase {
        const char* name;
        const char* property;
        const char* value;
        std::int32_t version;
        const char* state;
    };
    constexpr std::int32_t k1_16_210_3 = 0x0110D203;
    constexpr std::int32_t k1_18_10_1 = 0x01120A01;
    constexpr std::int32_t k1_21_40_0 = 0x01152800;
    constexpr std::int32_t k1_21_50_0 = 0x01153200;
    // The palette's stamp, which two of the game's schemas end at: a state of it
    // has been through the first (which makes red blocks of bits 10 and 15 stems).
    constexpr std::int32_t kPaletteStamp = 0x01153C21;
    constexpr std::int32_t kCurrent = 0x01156400;
    const VersionedCase cases[] = {
        {"minecraft:glow_lichen", "multi_face_direction_bits", "4", k1_16_210_3,
         "minecraft:glow_lichen[multi_face_direction_bits=16]"},
        {"minecraft:red_mushroom_block", "huge_mushroom_bits", "10", k1_18_10_1,
         "minecraft:mushroom_stem[huge_mushroom_bits=10]"},
        {"minecraft:brown_mushroom_block", "huge_mushroom_bits", "15", k1_18_10_1,
         "minecraft:mushroom_stem[huge_mushroom_bits=15]"},
        {"minecraft:brown_mushroom_block", "huge_mushroom_bits", "10", k1_21_40_0,
         "minecraft:mushroom_stem[huge_mushroom_bits=10]"},
        {"minecraft:red_mushroom_block", "huge_mushroom_bits", "15", k1_21_50_0,
         "minecraft:mushroom_stem[huge_mushroom_bits=15]"},
        {"minecraft:red_mushroom_block", "huge_mushroom_bits", "10", kPaletteStamp,
         "minecraft:red_mushroom_block[huge_mushroom_bits=10]"},
        {"minecraft:red_mushroom_block", "huge_mushroom_bits", "15", kPaletteStamp,
         "minecraft:red_mushroom_block[huge_mushroom_bits=15]"},
        // Current states, and states of no stated version, stay as they are.
        {"minecraft:glow_lichen", "multi_face_direction_bits", "4", kCurrent,
         "minecraft:glow_lichen[multi_face_direction_bits=4]"},
        {"minecraft:glow_lichen", "multi_face_direction_bits", "4", 0,
         "minecraft:glow_lichen[multi_face_direction_bits=4]"},
        {"minecraft:red_mushroom_block", "huge_mushroom_bits", "5", k1_18_10_1,
         "minecraft:red_mushroom_block[huge_mushroom_bits=5]"},
    };
    for (const VersionedCase& c : cases) {
        const BlockStateProperty property{c.property, BlockStatePropertyType::int_value, c.value};
        const auto id = resolve_bedrock_block(registry(), c.name, std::span(&property, 1), std::nullopt, c.version);
        EXPECT_EQ(registry_state_text(registry(), id), c.state) << c.name << " " << c.value << " @" << c.version;
    }
}

TEST_F(BlockTextResolver, NothingIsRegistered) {
    const std::string before = registry_state_text(registry(), registry().find_runtime_id_by_name("minecraft:chest", {}));
    for (const char* text : {"chest[facing_direction=5]", "minecraft:chest[facing_direction=9]", "mymod:widget[a=b]"}) {
        resolve_bedrock_block_text(registry(), text);
    }
    const std::vector<BlockStateProperty> invented{{"facing_direction", BlockStatePropertyType::int_value, "5"}};
    EXPECT_FALSE(registry().find_runtime_id_by_name("minecraft:chest", invented).has_value());
    EXPECT_FALSE(registry().find_runtime_id_by_name("mymod:widget", {}).has_value());
    EXPECT_EQ(registry_state_text(registry(), registry().find_runtime_id_by_name("minecraft:chest", {})), before);
}

// A name of an add-on's own namespace keeps its block by that name, with the
// states as the text typed them, at the tables' version; a name of the game's
// that nothing resolves is left to the reader's fallback.
TEST_F(BlockTextResolver, AddonNamesAreKeptByName) {
    using Type = BlockStatePropertyType;
    const std::vector<BlockStateProperty> leaf{
        {"persistent_bit", Type::byte_value, "1"}, {"age", Type::int_value, "3"}, {"facing", Type::string_value, "north"}};
    const std::int32_t tables_version = registry().find_block_state(registry().air_runtime_id)->version;
    struct NamedCase {
        const char* name;
        std::vector<BlockStateProperty> states;
        const char* kept;  // the kept name; "" when the reader's fallback decides
    };
    const NamedCase cases[] = {
        {"mike:palm_leave", leaf, "mike:palm_leave"},
        {" \"Foo:Bar\" ", {}, "Foo:Bar"},
        {"minecraft:nonesuch", leaf, ""},
        {"Minecraft:nonesuch", {}, ""},
        {"nonesuch", {}, ""},
        {":bar", {}, ""},
        {"foo:", {}, ""},
    };
    for (const NamedCase& c : cases) {
        const Result<std::optional<std::uint32_t>> id = resolve_named_block(context->registry, c.name, c.states);
        ASSERT_TRUE(id.ok) << c.name;
        if (*c.kept == '\0') {
            EXPECT_FALSE(id.value.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(id.value.has_value()) << c.name;
        EXPECT_EQ(registry().find_block_state(*id.value), (BlockState{c.kept, c.states, tables_version})) << c.name;
        EXPECT_EQ(resolve_named_block(context->registry, c.name, c.states).value, id.value) << c.name;
    }
    // A block the tables know is theirs.
    EXPECT_EQ(resolve_named_block(context->registry, "stone", {}).value, resolve_bedrock_block_text(registry(), "stone"));
}

TEST_F(BlockTextResolver, JavaTexts) {
    const ResolverCase cases[] = {
        {"minecraft:grass", std::nullopt, "minecraft:short_grass"},
        {"minecraft:oak_stairs[facing=east,half=top,shape=straight,waterlogged=false]", std::nullopt,
         "minecraft:oak_stairs[upside_down_bit=1,weirdo_direction=0]"},
        {"mymod:widget", std::nullopt, ""},
    };
    for (const ResolverCase& c : cases) {
        EXPECT_EQ(registry_state_text(registry(), resolve_java_block_text(registry(), c.text)), c.state) << c.text;
    }
}

}  // namespace
}  // namespace korvel
