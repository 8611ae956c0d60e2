// The asset JSON reads the same whichever parser takes a document: members in
// key order with the last of a repeated key, a signed zero as a signed number,
// numbers past the integer or double range, and text after the first value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset_folder.hpp"

namespace korvel::assets_test {
namespace {

using Type = BlockStatePropertyType;

class JsonReading : public ::testing::Test {
protected:
    Result<void> load(const std::string& mapping_text) {
        folder.write_mapping_text(mapping_text);
        return registry.load_block_mappings(folder.mapping_file());
    }

    AssetFolder folder;
    RuntimeRegistry registry;
};

TEST_F(JsonReading, MembersComeInKeyOrderAndARepeatedKeyKeepsItsLastValue) {
    const Result<void> loaded = load(R"({"schema": 1, "palette": [{"name": "air"},
        {"name": "a", "states": {"zeta": {"type": "int", "value": "1"}, "alpha": {"type": "string", "value": "x"},
                                 "zeta": {"type": "int", "value": "2"}}}]})");
    ASSERT_TRUE(loaded.ok) << loaded.error;
    const std::vector<BlockStateProperty> expected{{"alpha", Type::string_value, "x"}, {"zeta", Type::int_value, "2"}};
    EXPECT_EQ(registry.find_block_state(1)->states, expected);
}

TEST_F(JsonReading, TextAfterTheFirstValueIsNotExamined) {
    const Result<void> loaded = load(R"({"schema": 1, "palette": [{"name": "air"}]} trailing [ text)");
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(registry.air_runtime_id, 0u);
}

TEST_F(JsonReading, NumbersPastTheIntegerRangeAndASignedZeroRead) {
    const Result<void> loaded = load(R"({"schema": 1, "palette": [{"name": "air", "source_runtime_id": 5},
        {"name": "a", "source_runtime_id": 18446744073709551621}, {"name": "b", "version": -0}]})");
    ASSERT_TRUE(loaded.ok) << loaded.error;
    // Past the integer range a number is a double: 2^64 + 5 rounds to 2^64, which wraps to 0.
    EXPECT_EQ(registry.find_block_state(0)->name, "minecraft:a");
    EXPECT_EQ(registry.find_block_state(2)->version, 0);
}

TEST_F(JsonReading, ANumberPastTheDoubleRangeFailsWithTheLibrarysMessage) {
    const Result<void> refused = load(R"({"schema": 1, "palette": [{"name": "air", "version": 1e400}]})");
    EXPECT_EQ(refused.error, "解析方块映射资产失败: [json.exception.out_of_range.406] number overflow parsing '1e400'");
}

TEST_F(JsonReading, ASignedZeroIsNotAnUnsignedInteger) {
    folder.write_file("schematic_reverse.json", R"({"1": {"block": -0, "data": 0}})");
    const Result<void> refused = load(R"({"schema": 1, "palette": [{"name": "air"}]})");
    EXPECT_EQ(refused.error, "Schematic 反向映射条目无效: 1");
    folder.write_file("schematic_reverse.json", R"({"1": {"block": 0, "data": 0}})");
    const Result<void> loaded = load(R"({"schema": 1, "palette": [{"name": "air"}]})");
    EXPECT_TRUE(loaded.ok) << loaded.error;
}

}  // namespace
}  // namespace korvel::assets_test
