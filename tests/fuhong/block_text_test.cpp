/*
 * Covers the two halves of reading FuHong block data: turning a block text into a registry id, and
 * turning the extra JSON beside a block into a Bedrock block entity. The text tests run against a
 * small registry with known ids, followed by a sweep over many block families that needs the full
 * generated assets. The block entity tests feed in deliberately mixed JSON, with nulls, short
 * rows, wrong types and numbers written as text, and state for each whether it is converted,
 * defaulted or dropped. A null result means that no block entity is built.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "formats/fuhong_gangban/fuhong_block_text.hpp"
#include "platform/default_memory_budget.hpp"
#include "fuhong/fuhong_test_support.hpp"
#include "nbt/nbt_tags.hpp"
#include "api/context.hpp"
#include "support/bedrock_block_texts.hpp"
#include "support/full_assets_context.hpp"

namespace korvel {
namespace {

using nlohmann::json;

// Each test gets a new fixture, so the cache starts empty, but it is shared by all resolve calls
// within one test. The order of calls can therefore matter.
class BlockTextTest : public ::testing::Test {
protected:
    std::uint32_t resolve(const std::string& text, std::int64_t aux = 0, const FuHongStateMap& states = {}) {
        return parse_fuhong_block_text(blocks.registry, cache, text, aux, states);
    }
    // An id that the registry does not know gives an empty name instead of an error.
    std::string name_of(std::uint32_t id) { return blocks.registry.find_block_state(id).value_or(BlockState{}).name; }

    fuhong_test::SmallRegistry blocks;
    FuHongBlockTextCache cache;
};

TEST_F(BlockTextTest, ResolvesTextsAuxAndStates) {
    EXPECT_EQ(resolve("minecraft:stone"), blocks.stone);
    // Surrounding blanks and quotes are stripped first. Aux 1 then selects granite from the legacy
    // ids of stone.
    EXPECT_EQ(resolve(" \"minecraft:stone\"\n", 1), blocks.granite);
    EXPECT_EQ(resolve("minecraft:stone", 65536 + 1), blocks.granite);  // aux modulo 65536
    // The states may come in another order than in the registry, and "true" matches a byte
    // property stored as "1".
    EXPECT_EQ(resolve("minecraft:stone_slab[top_slot_bit=true, stone_slab_type=stone]"), blocks.slab_top);
    // When a key is repeated, its first value wins. The slab type is left out here, and the state
    // is still found.
    EXPECT_EQ(resolve("minecraft:stone_slab[top_slot_bit=false,top_slot_bit=true]"), blocks.slab_bottom);
    // Given states win over the text's own list.
    EXPECT_EQ(resolve("minecraft:stone_slab[top_slot_bit=false]", 0, {{"top_slot_bit", "true"}}), blocks.slab_top);
    // Pieces without "=" and empty pieces are ignored.
    EXPECT_EQ(resolve("minecraft:stone_slab[,junk,top_slot_bit=1]"), blocks.slab_top);
    // The registry stores this state without properties. The text is found because the Java table
    // lists it whole, with its state list.
    EXPECT_EQ(resolve("minecraft:oak_log[axis=y]"), blocks.java_oak);
}

TEST_F(BlockTextTest, UnknownTextsFallBack) {
    // Unknown state list: legacy lookup with the aux, then unknown.
    EXPECT_EQ(resolve("minecraft:stone[nonsense=1]", 1), blocks.granite);
    // Nothing is registered under this minecraft name, so it ends at the shared unknown block,
    // unlike the foreign namespace below.
    const std::uint32_t unknown = resolve("minecraft:nothing_like_it");
    EXPECT_EQ(name_of(unknown), "minecraft:unknown");
    // An add-on's own namespace keeps its block, with the states as written.
    const std::uint32_t addon = resolve("other:thing[a=b]");
    EXPECT_EQ(blocks.registry.find_block_state(addon),
              (BlockState{"other:thing", {{"a", BlockStatePropertyType::string_value, "b"}}, 0}));
    // A "[" without a final "]" is part of the name.
    EXPECT_EQ(resolve("minecraft:stone[x"), unknown);
}

TEST_F(BlockTextTest, CacheSharesStateKeysAcrossAux) {
    const std::uint32_t first = resolve("minecraft:stone[nonsense=1]", 0);
    EXPECT_EQ(first, blocks.stone);
    // On an empty cache this call would give granite, as the previous test shows. Here the entry
    // made with aux 0 answers first.
    EXPECT_EQ(resolve("minecraft:stone[nonsense=1]", 1), first);  // same key, aux plays no part
    EXPECT_EQ(cache.count("minecraft:stone|nonsense=1,"), 1u);
    // Without a state list the aux is part of the key, so stone with aux 0 and with aux 1 are
    // separate entries.
    resolve("minecraft:stone", 1);
    EXPECT_EQ(cache.count("minecraft:stone|1"), 1u);
}

// The Bedrock block texts of every family: states in the text and as a V2 state list.
TEST(FuHongBlockTexts, ReadAsTheGameStates) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
    RuntimeRegistry& registry = context->registry;
    for (const testkit::BedrockTextCase& c : testkit::bedrock_text_cases()) {
        // Each spelling gets its own cache, so the second result is really parsed and not just the
        // stored answer of the first.
        FuHongBlockTextCache text_cache;
        const std::uint32_t in_text =
            parse_fuhong_block_text(registry, text_cache, c.name + testkit::bedrock_state_list(c, testkit::StateQuotes::none), 0, {});
        EXPECT_EQ(testkit::registry_state_text(registry, in_text), testkit::named_state(c)) << c.name;
        // The same states again, this time passed beside a bare name. Both routes have to end at
        // the same registry state.
        FuHongStateMap listed;
        for (const auto& [key, value] : c.states) listed.emplace(key, value);
        FuHongBlockTextCache list_cache;
        EXPECT_EQ(testkit::registry_state_text(registry, parse_fuhong_block_text(registry, list_cache, c.name, 0, listed)),
                  testkit::named_state(c))
            << c.name;
    }
}

TEST(FuHongBlockEntities, CommandBlocks) {
    // A null command is written as the text "<nil>", and the absent entries take their defaults:
    // no delay, not automatic, an empty name.
    const auto only_null = build_fuhong_command_block(json::array({nullptr}));
    ASSERT_NE(only_null, nullptr);
    EXPECT_EQ(only_null->at("Command").as<nbt::tag_string>().get(), "<nil>");
    EXPECT_EQ(only_null->at("Version").as<nbt::tag_int>().get(), 19);
    EXPECT_EQ(only_null->at("TickDelay").as<nbt::tag_int>().get(), 0);
    EXPECT_EQ(only_null->at("auto").as<nbt::tag_byte>().get(), 0);
    EXPECT_EQ(only_null->at("CustomName").as<nbt::tag_string>().get(), "");
    // The array is read by position: command, tick delay, automatic flag, custom name. The delay
    // text is 4294967296 + 5, and the flag is read without regard to case.
    const auto full = build_fuhong_command_block(json::array({"say reexecuted", "4294967301", "TRUE", "cb"}));
    EXPECT_EQ(full->at("Version").as<nbt::tag_int>().get(), 38);
    EXPECT_EQ(full->at("TickDelay").as<nbt::tag_int>().get(), 5);  // low 32 bits
    EXPECT_EQ(full->at("auto").as<nbt::tag_byte>().get(), 1);
    EXPECT_EQ(full->at("CustomName").as<nbt::tag_string>().get(), "cb");
    EXPECT_EQ(full->at("ExecuteOnFirstTick").as<nbt::tag_byte>().get(), 1);
    EXPECT_EQ(full->at("TrackOutput").as<nbt::tag_byte>().get(), 1);
    EXPECT_EQ(full->at("id").as<nbt::tag_string>().get(), "CommandBlock");
    // With no first element, or no array at all, there is no command to store, so nothing is
    // built.
    EXPECT_EQ(build_fuhong_command_block(json::array()), nullptr);
    EXPECT_EQ(build_fuhong_command_block(json("x")), nullptr);
}

TEST(FuHongBlockEntities, ContainerItems) {
    // Array rows read as name, damage, count, slot. Of the six entries three survive: the row of
    // only three values, the bare number and the row with an empty name are dropped.
    const json extra = json::parse(R"([["diamond", 2, 300, 1], ["x", 1, 1], {"ns": "stick"}, 5,
        {"Name": "minecraft:apple", "name": "ignored", "Count": "3", "Slot": 2, "aux": 4}, ["", 0, 1, 0]])");
    const auto chest = build_fuhong_block_entity("minecraft:chest", extra);
    ASSERT_NE(chest, nullptr);
    EXPECT_EQ(chest->at("id").as<nbt::tag_string>().get(), "Chest");
    EXPECT_EQ(chest->at("isMovable").as<nbt::tag_byte>().get(), 1);
    const auto& items = chest->at("Items").as<nbt::tag_list>();
    ASSERT_EQ(items.size(), 3u);
    const auto& diamond = items[0].as<nbt::tag_compound>();
    EXPECT_EQ(diamond.at("Name").as<nbt::tag_string>().get(), "minecraft:diamond");
    EXPECT_EQ(diamond.at("Count").as<nbt::tag_byte>().get(), 44);  // 300 keeps its low 8 bits
    EXPECT_EQ(diamond.at("Damage").as<nbt::tag_short>().get(), 2);
    EXPECT_EQ(diamond.at("Block").as<nbt::tag_compound>().at("version").as<nbt::tag_int>().get(), 17959425);
    const auto& stick = items[1].as<nbt::tag_compound>();
    EXPECT_EQ(stick.at("Name").as<nbt::tag_string>().get(), "minecraft:stick");
    // The object gave no count, so it becomes 0 and the item is still kept.
    EXPECT_EQ(stick.at("Count").as<nbt::tag_byte>().get(), 0);
    // "Name" wins over "name", the count is accepted as text, and "aux" supplies the damage.
    const auto& apple = items[2].as<nbt::tag_compound>();
    EXPECT_EQ(apple.at("Count").as<nbt::tag_byte>().get(), 3);
    EXPECT_EQ(apple.at("Damage").as<nbt::tag_short>().get(), 4);
    EXPECT_EQ(apple.at("Slot").as<nbt::tag_byte>().get(), 2);
    // Not an array: an empty list that keeps its compound element type.
    const auto empty = build_fuhong_block_entity("\"minecraft:barrel\"", json("text"));
    EXPECT_EQ(empty->at("id").as<nbt::tag_string>().get(), "Barrel");
    EXPECT_EQ(empty->at("Items").as<nbt::tag_list>().el_type(), nbt::tag_type::Compound);
    // Neither the namespace nor the colour matters for recognising a shulker box.
    EXPECT_EQ(build_fuhong_block_entity("x:red_shulker_box", json::array())->at("id").as<nbt::tag_string>().get(),
              "ShulkerBox");
}

TEST(FuHongBlockEntities, RulesReadTheNameBeforeTheStateList) {
    // A chest with states is still a chest; a wire whose states mention a signal is no sign.
    const auto chest = build_fuhong_block_entity("minecraft:chest[facing_direction=4]", json::array({{"apple", 0, 1, 0}}));
    ASSERT_NE(chest, nullptr);
    EXPECT_EQ(chest->at("Items").as<nbt::tag_list>().size(), 1u);
    EXPECT_EQ(build_fuhong_block_entity("minecraft:redstone_wire[redstone_signal=3]", json("x")), nullptr);
    EXPECT_EQ(build_fuhong_block_entity("minecraft:stone", json::array({"a"})), nullptr);
}

TEST(FuHongBlockEntities, Signs) {
    // Each element becomes one line of the front text: null turns into "<nil>" and the number 3
    // into "3".
    const auto sign = build_fuhong_block_entity("minecraft:oak_sign", json::array({"a", nullptr, 3}));
    ASSERT_NE(sign, nullptr);
    EXPECT_EQ(sign->at("id").as<nbt::tag_string>().get(), "Sign");
    const auto& front = sign->at("FrontText").as<nbt::tag_compound>();
    EXPECT_EQ(front.at("Text").as<nbt::tag_string>().get(), "a\n<nil>\n3");
    // This is 0xFF000000 read as a signed 32-bit integer.
    EXPECT_EQ(front.at("SignTextColor").as<nbt::tag_int>().get(), -16777216);
    EXPECT_EQ(front.at("PersistFormatting").as<nbt::tag_byte>().get(), 1);
    EXPECT_EQ(sign->at("BackText").as<nbt::tag_compound>().at("Text").as<nbt::tag_string>().get(), "");
    EXPECT_EQ(build_fuhong_block_entity("minecraft:oak_hanging_sign", json(nullptr))->at("id").as<nbt::tag_string>().get(),
              "HangingSign");
    // The state list changes the outcome: the same block name gives HangingSign without it and
    // Sign with it. Stripping the list before the call would alter the id.
    EXPECT_EQ(build_fuhong_block_entity("minecraft:oak_hanging_sign[facing_direction=2]", json("t"))
                  ->at("id")
                  .as<nbt::tag_string>()
                  .get(),
              "Sign");
}

TEST(FuHongBlockEntities, VersionTwoExtras) {
    // One entry describes several blocks, and the index argument picks the element for each. Index
    // 0 finds typed text that parses, while the text at index 1 is broken.
    const json entry = json::parse(R"({"n": "minecraft:command_block", "c": {"c": ["say a", "say b"], "n": ["", ""]},
        "d": [{"e": "{Command:\"say e\",TickDelay:7}"}, {"e": "{bad"}]})");
    const auto first = build_fuhong_v2_block_entity(entry, 0, "minecraft:command_block",
                                                    {{"conditional_bit", "TRUE"}}, kDefaultSoftMemoryBudget);
    ASSERT_NE(first, nullptr);
    // The typed text overrides the listed command "say a" and also supplies the delay.
    EXPECT_EQ(first->at("Command").as<nbt::tag_string>().get(), "say e");
    EXPECT_EQ(first->at("TickDelay").as<nbt::tag_int>().get(), 7);
    // The conditional mode comes from the block states, not from the extras, and "TRUE" in
    // capitals counts.
    EXPECT_EQ(first->at("conditionalMode").as<nbt::tag_byte>().get(), 1);
    EXPECT_FALSE(first->has_key("CustomName"));  // empty names are removed
    const auto second = build_fuhong_v2_block_entity(entry, 1, "minecraft:command_block", {}, kDefaultSoftMemoryBudget);
    EXPECT_EQ(second->at("Command").as<nbt::tag_string>().get(), "say b");  // typed text that fails gives nothing
    // A missing name list differs from an empty name: here the tag exists and holds "<nil>",
    // whereas above it was removed.
    const json no_names = json::parse(R"({"c": {"c": ["x"]}})");
    EXPECT_EQ(build_fuhong_v2_block_entity(no_names, 0, "minecraft:command_block", {}, kDefaultSoftMemoryBudget)
                  ->at("CustomName")
                  .as<nbt::tag_string>()
                  .get(),
              "<nil>");
    // The number 7 is dropped, but the object without a name still counts as an item, so two
    // remain.
    const json items = json::parse(R"({"d": [{"d": [{"name": "apple", "Count": 2}, 7, {}]}]})");
    const auto chest = build_fuhong_v2_block_entity(items, 0, "minecraft:chest[facing_direction=2]",
                                                    {}, kDefaultSoftMemoryBudget);
    ASSERT_NE(chest, nullptr);
    EXPECT_EQ(chest->at("id").as<nbt::tag_string>().get(), "Chest");
    EXPECT_EQ(chest->at("Items").as<nbt::tag_list>().size(), 2u);  // the unnamed object too
    EXPECT_FALSE(chest->at("Items").as<nbt::tag_list>()[0].as<nbt::tag_compound>().has_key("Block"));
    // Index 1 lies past the end of the list, so no container is built, not even an empty one.
    EXPECT_EQ(build_fuhong_v2_block_entity(items, 1, "minecraft:chest", {}, kDefaultSoftMemoryBudget), nullptr);
    // Stone is no container, so the items are ignored.
    EXPECT_EQ(build_fuhong_v2_items("minecraft:stone", json::array({1}))
                  , nullptr);
}

}  // namespace
}  // namespace korvel
