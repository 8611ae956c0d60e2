// GangBan block entities: byte for byte against the same compounds written by
// prismarine-nbt, and the members that fail or are dropped.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "formats/fuhong_gangban/gangban_block_entities.hpp"
#include "platform/default_memory_budget.hpp"
#include "support/structure_blocks.hpp"
#include "support/hex_text.hpp"
#include "support/test_support.hpp"
#include "world_storage/test_bytes.hpp"

namespace korvel {
namespace {

using nlohmann::json;
using testkit::hex_of;
using testkit::failureOf;

// The name is both the label in failure output and the key into the script's results, so it must
// match the script's spelling. Building is deferred to the comparison loop, where a failure
// carries that label.
struct CompoundCase {
    const char* name;
    std::function<std::optional<BlockEntityBytes>()> build;
};

TEST(GangBanBlockEntities, MatchAnIndependentWriter) {
    std::string written;
    const auto script = testkit::source_dir() / "tests" / "gangban" / "block_entity_compounds.js";
    if (!testkit::run_node_script(script, "", &written)) GTEST_SKIP() << "node is missing";
    const json theirs = json::parse(written);
    // The single-argument cases read members strictly, and the test below lists the types that
    // fail there. With a second argument the reader is lenient: "cmd": 5 and "delay": "-3" still
    // give a compound. The ticks probe number conversion: 1e300 fits no integer type, 4294967297
    // is 2^32 + 1, -5.9 has a fraction and true is no number.
    const std::vector<CompoundCase> cases = {
        {"cmds_repeating", [] { return build_gangban_command_block(json::parse(R"({"mode": "Repeating"})")); }},
        {"cmds_full",
         [] {
             return build_gangban_command_block(json::parse(R"({"cmd": "say a", "name": "N", "last": "L",
                 "tick": 1e300, "auto": true, "should": true, "condition": true, "on": true, "mode": "CHAIN"})"));
         }},
        {"cmds_unknown_mode",
         [] { return build_gangban_command_block(json::parse(R"({"mode": "Chain ", "tick": -5.9})")); }},
        {"cmds_wrapped_tick",
         [] { return build_gangban_command_block(json::parse(R"({"tick": 4294967297, "mode": "TICK"})")); }},
        {"cmds_true_tick",
         [] { return build_gangban_command_block(json::parse(R"({"tick": true, "mode": "normal"})")); }},
        {"command_defaults", [] { return build_gangban_command_block(json::parse(R"({"delay": "abc", "auto": 1})"), 7); }},
        {"command_full",
         [] {
             return build_gangban_command_block(
                 json::parse(R"({"cmd": "say x", "name": "N", "delay": 20, "auto": true, "condition": true})"), 1);
         }},
        {"command_odd_members",
         [] { return build_gangban_command_block(json::parse(R"({"cmd": 5, "name": 6, "delay": "-3"})"), -2); }},
        {"chest_items",
         [] {
             // Slot 300 does not fit in a byte nor aux 70000 in 16 bits, so this case pins how
             // oversized members are narrowed.
             return build_gangban_items("minecraft:chest",
                                        json::parse(R"([{"slot": 300, "ns": "minecraft:air", "num": 64, "aux": 70000}])"));
         }},
        {"chest_no_items", [] { return build_gangban_items("minecraft:chest", json::parse(R"([1, "a"])")); }},
        {"stone_items",
         [] {
             // Stone is no container, yet a list with objects in it is still stored, even when
             // members have odd types.
             return build_gangban_items("minecraft:stone",
                                        json::parse(R"([{"ns": 4}, {"slot": "2", "num": 1.9, "aux": -1}])"));
         }},
    };
    // Equal counts together with the lookup by name catch a case that was added on one side only.
    ASSERT_EQ(theirs.size(), cases.size());
    for (const CompoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ours = c.build();
        // Has to be an ASSERT, since the optional is dereferenced next.
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(hex_of(*ours), theirs.at(c.name).get<std::string>());
    }
}

TEST(GangBanBlockEntities, CmdsMembersOfTheWrongTypeFail) {
    // The expected texts include the JSON library's own wording, so a library update that
    // rephrases its errors shows up here. A null tick fails although a missing one is accepted, as
    // the cases above with only a mode show.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("text")", "cmds is not an object"},
        {R"([1])", "cmds is not an object"},
        {R"({"auto": "yes"})", "[json.exception.type_error.302] type must be boolean, but is string"},
        {R"({"cmd": 5})", "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"tick": "5"})", "[json.exception.type_error.302] type must be number, but is string"},
        {R"({"tick": null})", "[json.exception.type_error.302] type must be number, but is null"},
        {R"({"mode": 1})", "[json.exception.type_error.302] type must be string, but is number"},
        // "auto" is read first, so its failure is the one reported.
        {R"({"on": 1, "auto": 2})", "[json.exception.type_error.302] type must be boolean, but is number"},
    };
    for (const auto& [text, message] : cases) {
        // Parsed outside the try block, so a typo in a test text is not mistaken for the failure
        // under test.
        const json cmds = json::parse(text);
        std::string got;
        try {
            (void)build_gangban_command_block(cmds);
            got = "no failure";
        } catch (const std::exception& error) {
            got = error.what();
        }
        EXPECT_EQ(got, message) << text;
    }
}

// The first argument must come with an array; an object gives nothing even for a chest. Containers
// then get a block entity however empty the list is, so [1, "a"] works for a chest above. Other
// blocks need at least one object in it, which is why air with the same list and stone with an
// empty one give none.
TEST(GangBanBlockEntities, ItemsOnlyWhereSomethingIsStored) {
    EXPECT_FALSE(build_gangban_items("minecraft:chest", json::object()).has_value());
    EXPECT_FALSE(build_gangban_items("minecraft:air", json::parse(R"([1, "a"])")).has_value());
    EXPECT_FALSE(build_gangban_items("minecraft:stone", json::array()).has_value());
    EXPECT_TRUE(build_gangban_items("minecraft:white_shulker_box", json::array()).has_value());
}

// The text counts only directly after the exact marker "nbt", which is case-sensitive. Keys may be
// bare or quoted, so both SNBT and JSON spellings parse. A missing, non-string, unclosed or blank
// text yields an empty optional, not an exception.
TEST(GangBanBlockEntities, BlockArrayNbtText) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"([0, 0, 0, 0, 0, "nbt", "{id:\"Chest\"}"])", true},
        {R"([0, 0, 0, 0, 0, "nbt", "{\"id\": \"Chest\"}"])", true},
        {R"([0, 0, 0, 0, 0, "NBT", "{}"])", false},
        {R"([0, 0, 0, 0, 0, "nbt"])", false},
        {R"([0, 0, 0, 0, 0, "nbt", 5])", false},
        {R"([0, 0, 0, 0, 0, "nbt", "{unclosed"])", false},
        {R"([0, 0, 0, 0, 0, "nbt", "   "])", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(gangban_block_array_nbt(json::parse(text), kDefaultSoftMemoryBudget).has_value(), expected) << text;
    }
}

}  // namespace
}  // namespace korvel
