// The block entities built from FuHong extras, byte for byte against the same
// compounds written by prismarine-nbt (little-endian, empty root name).
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "formats/fuhong_gangban/fuhong_block_text.hpp"
#include "platform/default_memory_budget.hpp"
#include "fuhong/fuhong_test_support.hpp"
#include "support/hex_text.hpp"
#include "support/test_support.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel {
namespace {

using nlohmann::json;
using testkit::hex_of;

// name doubles as the key under which the script's JSON holds the expected bytes, so it has to
// match the script exactly. build is a callable so that each compound is made inside the loop,
// under its own trace.
struct CompoundCase {
    const char* name;
    std::function<std::unique_ptr<nbt::tag_compound>()> build;
};

TEST(FuHongCompounds, MatchAnIndependentWriter) {
    std::string written;
    // A false result skips the test, so a machine without node passes over the comparison instead
    // of failing it.
    if (!fuhong_test::run_node_script("block_entity_compounds.js", "", &written)) GTEST_SKIP() << "node is missing";
    const json theirs = json::parse(written);
    const std::vector<CompoundCase> cases = {
        {"command", [] { return build_fuhong_command_block(json::array({"say execute", 20, "TRUE", "Bob"})); }},
        {"command_null", [] { return build_fuhong_command_block(json::array({nullptr})); }},
        {"chest",
         [] {
             return build_fuhong_items("minecraft:chest", json::parse(R"([["apple", 3, 300, 1], {"ns": "stick", "num": 2},
                                                                          [1, 2, 3], {"Name": ""}])"));
         }},
        {"empty_barrel", [] { return build_fuhong_items("minecraft:barrel", json("x")); }},
        {"hanging_sign",
         [] { return build_fuhong_sign("minecraft:oak_hanging_sign", json::array({"a", nullptr, 3})); }},
        {"v2_items",
         [] {
             return build_fuhong_v2_items("minecraft:hopper",
                                          json::parse(R"([{"name": "apple", "Damage": 1, "count": 2, "slot": 3}, {}])"));
         }},
        {"v2_command",
         [] {
             // Index 0 has both listed values and typed text, so the expected bytes also fix how
             // the two are combined.
             const json entry = json::parse(R"({"c": {"c": ["say a"], "t": [5], "a": [1], "n": ["N"]},
                                                "d": [{"e": "{Command:\"say e\",LastOutput:\"x\"}"}]})");
             return build_fuhong_v2_block_entity(entry, 0, "minecraft:command_block",
                                                 {{"conditional_bit", "true"}}, kDefaultSoftMemoryBudget);
         }},
    };
    // Together with the lookup by name below, equal sizes ensure that no case of the script goes
    // uncompared.
    ASSERT_EQ(theirs.size(), cases.size());
    for (const CompoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ours = c.build();
        // Has to stop the test, as the next line dereferences the pointer.
        ASSERT_NE(ours, nullptr);
        // Comparing bytes covers tag types, number widths and tag order as well as the values. Hex
        // keeps a mismatch readable.
        EXPECT_EQ(hex_of(nbt_to_le_bytes(*ours)), theirs.at(c.name).get<std::string>());
    }
}

}  // namespace
}  // namespace korvel
