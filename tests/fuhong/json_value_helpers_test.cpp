/*
 * Checks how loosely typed JSON values turn into integers, flags, text, block bounds and NBT
 * compounds. Tables of inputs run through the helpers, and failure_of turns a thrown error into
 * its text, so that the exact message, including the label the caller passed in, can be compared.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "formats/common/json_value_helpers.hpp"
#include "nbt/nbt_tags.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel {
namespace {

using nlohmann::json;

// Only std::runtime_error is caught. The JSON library's own exceptions derive from std::exception
// alone, so one that leaks out of a helper escapes here and fails the test. A call that returns
// gives "no failure", which shows up as a text mismatch.
std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no failure";
}

struct Int64Case {
    json value;
    std::optional<std::int64_t> expected;  // none: "n is not an integer"
};

// Doubles are cut toward zero (-12.7 gives -12), and 2^63 is refused while -2^63 is still
// INT64_MIN. Strings must be whole decimal numbers: "0012" passes, but a plus sign, a blank, a
// fraction or an exponent does not. Booleans do not count as 0 or 1.
TEST(JsonValueHelpers, Int64Conversions) {
    const std::vector<Int64Case> cases = {
        {json(7), 7},
        {json(-9223372036854775807LL - 1), INT64_MIN},
        {json(9223372036854775807ULL), INT64_MAX},
        {json(18446744073709551615ULL), std::nullopt},
        {json(12.7), 12},
        {json(-12.7), -12},
        {json(9223372036854775808.0), std::nullopt},
        {json(-9223372036854775808.0), INT64_MIN},
        {json(std::numeric_limits<double>::infinity()), std::nullopt},
        {json(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
        {json("0012"), 12},
        {json("-5"), -5},
        {json("9223372036854775807"), INT64_MAX},
        {json("-9223372036854775808"), INT64_MIN},
        {json("9223372036854775808"), std::nullopt},
        {json(" 5"), std::nullopt},
        {json("5 "), std::nullopt},
        {json("+5"), std::nullopt},
        {json("1.5"), std::nullopt},
        {json("1e3"), std::nullopt},
        {json("-"), std::nullopt},
        {json(""), std::nullopt},
        {json(nullptr), std::nullopt},
        {json(true), std::nullopt},
        {json::array({1}), std::nullopt},
        {json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.expected) {
            EXPECT_EQ(json_to_int64(c.value, "n"), *c.expected) << c.value.dump();
        } else {
            EXPECT_EQ(failure_of([&] { json_to_int64(c.value, "n"); }), "n is not an integer") << c.value.dump();
        }
    }
}

// Text that is no integer and an integer that is too wide give different messages. The sum
// 2147483640 + 10 = 2147483650 is past INT32_MAX, so it has to fail instead of wrapping.
TEST(JsonValueHelpers, Int32RangeAndCoordinates) {
    EXPECT_EQ(failure_of([] { json_to_int32(json(2147483648LL), "x"); }), "x exceeds int32");
    EXPECT_EQ(failure_of([] { json_to_int32(json("2147483648"), "x"); }), "x exceeds int32");
    EXPECT_EQ(json_to_int32(json(-2147483648LL), "x"), INT32_MIN);
    EXPECT_EQ(failure_of([] { json_to_int32(json("a"), "x"); }), "x is not an integer");
    EXPECT_EQ(checked_add_int32(INT32_MAX - 1, 1, "x"), INT32_MAX);
    EXPECT_EQ(failure_of([] { checked_add_int32(2147483640, 10, "x"); }), "x exceeds int32");
    EXPECT_EQ(failure_of([] { checked_add_int32(INT32_MIN, -1, "z"); }), "z exceeds int32");
    EXPECT_EQ(json_coordinate_int32(json::array({5, 9}), "x"), 5);
    EXPECT_EQ(json_coordinate_int32(json::array({"7"}), "x"), 7);
    EXPECT_EQ(json_coordinate_int32(json(3), "x"), 3);
    EXPECT_EQ(failure_of([] { json_coordinate_int32(json::array(), "y"); }), "y coordinate array is empty");
}

// The word true is matched past blanks and letter case, but the digit only as it stands: "1" is
// true and " 1" is false. A fraction below one, such as 0.5, counts as zero.
TEST(JsonValueHelpers, Flags) {
    const std::vector<std::pair<json, bool>> cases = {
        {json(true), true},        {json(false), false},    {json(" TRUE "), true}, {json("\"false\""), false},
        {json(""), false},         {json("1"), true},       {json(" 1"), false},    {json("yes"), false},
        {json(0.5), false},        {json(2.5), true},       {json(-1), true},       {json(0), false},
        {json(nullptr), false},    {json::array({1}), false}, {json::object(), false},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(json_to_bool(value), expected) << value.dump();
}

// Object keys come out sorted and non-ASCII text stays unescaped. Trimming takes blanks and quotes
// in any mix from both ends and leaves inner ones alone.
TEST(JsonValueHelpers, TextsAndTrimming) {
    EXPECT_EQ(json_value_text(json("a b")), "a b");
    EXPECT_EQ(json_value_text(json(nullptr)), "<nil>");
    EXPECT_EQ(json_value_text(json(1.5)), "1.5");
    EXPECT_EQ(json_value_text(json::parse(R"({"b": [1, "é"], "a": true})")), R"({"a":true,"b":[1,"é"]})");
    EXPECT_EQ(trim_space_and_quotes(" \" \t\r\n\" "), "");
    EXPECT_EQ(trim_space_and_quotes("\"minecraft:stone\"\n"), "minecraft:stone");
    EXPECT_EQ(trim_space_and_quotes("a \"b\" c"), "a \"b\" c");
}

// The first point sets both corners; the second, (-1, 10, 5), moves only min.x and max.y.
TEST(JsonValueHelpers, BoundsGrowPerAxis) {
    BlockBounds bounds;
    include_in_bounds(bounds, 3, -4, 5);
    EXPECT_TRUE(bounds.has_any);
    EXPECT_EQ(bounds.min.x, 3);
    EXPECT_EQ(bounds.max.x, 3);
    EXPECT_EQ(bounds.min.y, -4);
    EXPECT_EQ(bounds.max.z, 5);
    include_in_bounds(bounds, -1, 10, 5);
    EXPECT_EQ(bounds.min.x, -1);
    EXPECT_EQ(bounds.max.x, 3);
    EXPECT_EQ(bounds.min.y, -4);
    EXPECT_EQ(bounds.max.y, 10);
}

// A root that is not a compound gives nullptr, whereas bytes that end too early throw, so callers
// have to handle both.
TEST(JsonValueHelpers, CompoundFromLittleEndianBytes) {
    nbt::tag_compound compound;
    compound.put("id", "Chest");
    const auto read = nbt_compound_from_bytes(nbt_to_le_bytes(compound));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(*read, compound);
    EXPECT_EQ(nbt_compound_from_bytes(nbt_to_le_bytes(nbt::tag_int(5))), nullptr);
    EXPECT_THROW(nbt_compound_from_bytes({10, 0}), std::exception);
}

}  // namespace
}  // namespace korvel
