// The GangBan value conversions: accepted forms and the exact failure texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "formats/fuhong_gangban/gangban_values.hpp"
#include "world_storage/test_bytes.hpp"

namespace korvel {
namespace {

using nlohmann::json;

using testkit::failureOf;

// Text must be plain decimal digits with at most a leading minus: a plus sign or a blank on either
// side is refused. Fractions are cut toward zero, so 1.9 gives 1 and -1.9 gives -1. The second
// argument is the label that opens each failure text.
TEST(GangBanValues, Int64) {
    const std::vector<std::pair<json, std::int64_t>> accepted = {
        {json("12"), 12},
        {json("-0"), 0},
        {json(1.9), 1},
        {json(-1.9), -1},
        {json(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min()},
        {json(std::uint64_t{9223372036854775807u}), std::numeric_limits<std::int64_t>::max()},
        {json(-5), -5},
    };
    for (const auto& [value, expected] : accepted) EXPECT_EQ(gangban_json_int64(value, "x"), expected) << value;
    // The two messages separate kinds of failure. Values of the wrong type and text that does not
    // convert, even twenty digits that are merely too large, are "not an integer"; JSON numbers
    // beyond the range, NaN and infinity included, are "outside int64". The double -2^63 is
    // exactly the minimum and is accepted above, while 2^63 is one past the maximum and is refused
    // here.
    const std::vector<std::pair<json, std::string>> refused = {
        {json("+1"), "x is not an integer"},
        {json(" 1"), "x is not an integer"},
        {json("1 "), "x is not an integer"},
        {json(""), "x is not an integer"},
        {json("99999999999999999999"), "x is not an integer"},
        {json(true), "x is not an integer"},
        {json(nullptr), "x is not an integer"},
        {json::array({1}), "x is not an integer"},
        {json::object(), "x is not an integer"},
        {json::binary({1, 2}), "x is not an integer"},
        {json(9223372036854775808.0), "x is outside int64"},
        {json(std::uint64_t{9223372036854775808u}), "x is outside int64"},
        {json(std::numeric_limits<double>::quiet_NaN()), "x is outside int64"},
        {json(-std::numeric_limits<double>::infinity()), "x is outside int64"},
        {json(-1e19), "x is outside int64"},
    };
    for (const auto& [value, message] : refused) {
        const json& input = value;  // a lambda may not capture a structured binding under clang 14
        EXPECT_EQ(failureOf([&] { gangban_json_int64(input, "x"); }), message) << value;
    }
}

// Each bound is tried at its edge: 2147483648 is one past the int32 maximum, and -1 and 65536 lie
// just outside the uint16 range of 0 to 65535. Text that is no number keeps the "not an integer"
// message instead of a range message.
TEST(GangBanValues, NarrowIntegers) {
    EXPECT_EQ(failureOf([] { gangban_json_int32(json(2147483648), "p.x"); }), "p.x exceeds int32");
    EXPECT_EQ(gangban_json_int32(json("-2147483648"), "y"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(failureOf([] { gangban_json_int32(json("a"), "y"); }), "y is not an integer");
    EXPECT_EQ(failureOf([] { gangban_json_uint16(json(-1), "aux"); }), "aux exceeds uint16");
    EXPECT_EQ(failureOf([] { gangban_json_uint16(json(65536), "aux"); }), "aux exceeds uint16");
    EXPECT_EQ(gangban_json_uint16(json(65535), "aux"), 65535);
}

// An empty array gets the same message as a value that is no array. With several bad entries the
// first is named, so ["a", 1, 2] reports entry 1. Triple coordinates take the same mixed forms as
// single integers: [1, "2", 3.5] gives (1, 2, 3).
TEST(GangBanValues, StringArraysAndTriples) {
    EXPECT_EQ(gangban_string_array(json::array({"a", "b"}), "names"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(failureOf([] { gangban_string_array(json::array(), "names"); }), "names is not a non-empty array");
    EXPECT_EQ(failureOf([] { gangban_string_array(json("a"), "names"); }), "names is not a non-empty array");
    EXPECT_EQ(failureOf([] { gangban_string_array(json::array({"a", 1, 2}), "names"); }),
              "names entry 1 is not a string");

    EXPECT_EQ(json_xyz_triple(json::parse(R"([1, "2", 3.5])"), "p"), (BlockPos{1, 2, 3}));
    // Too few, too many, an object with three members and a bare number all count as the wrong
    // shape, before any coordinate is looked at.
    for (const char* shape : {"[1, 2]", "[1, 2, 3, 4]", R"({"x": 1, "y": 2, "z": 3})", "7"}) {
        EXPECT_EQ(failureOf([&] { json_xyz_triple(json::parse(shape), "p"); }), "p must contain three coordinates")
            << shape;
    }
    // x is converted first, so its failure is the one reported.
    EXPECT_EQ(failureOf([] { json_xyz_triple(json::parse(R"([2147483648, "y", 0])"), "p"); }), "p.x exceeds int32");
    EXPECT_EQ(failureOf([] { json_xyz_triple(json::parse(R"([0, "y", 0])"), "p"); }), "p.y is not an integer");
}

// Item numbers are lenient where the conversions above fail: unreadable text, a value out of
// range, a missing key and an item that is no object all give 0. Readable values still convert as
// usual, so "7" gives 7 and 2.5 gives 2.
TEST(GangBanValues, ItemNumbers) {
    const json item = json::parse(R"({"Count": "7", "Slot": "a", "Damage": 2.5, "big": 1e30})");
    EXPECT_EQ(gangban_item_number(item, "Count"), 7);
    EXPECT_EQ(gangban_item_number(item, "Slot"), 0);
    EXPECT_EQ(gangban_item_number(item, "Damage"), 2);
    EXPECT_EQ(gangban_item_number(item, "big"), 0);
    EXPECT_EQ(gangban_item_number(item, "missing"), 0);
    EXPECT_EQ(gangban_item_number(json::array({1}), "Count"), 0);
}

// An entry is a name between two equal indices, as in [0]a[0], and the result lists the names by
// index. Index -1 is read but left out. In the longer text below, the leading x, the unequal
// [0]a[1], the blank in [ 1] and the unclosed [2]d are passed over, and c replaces b at index 1,
// which leaves a and c.
TEST(GangBanValues, V3PaletteStrings) {
    EXPECT_EQ(split_v3_palette("[0]a[0][-1]z[-1][1]b[1]"), (std::vector<std::string>{"a", "b"}));
    // Unequal or unreadable indices skip their entry; a later name of an index replaces the earlier one.
    EXPECT_EQ(split_v3_palette("x[0]a[1][0]a[0][ 1]q[1][1]b[1][1]c[1][2]d"), (std::vector<std::string>{"a", "c"}));
    // "No entries" means that no complete pair was found; "missing index" names the lowest gap. So
    // [-1]z[-1] counts as an entry, yet still leaves index 0 missing.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"[2]c[2]", "V3 palette is missing index 0"},
        {"[0]a[0][2]c[2]", "V3 palette is missing index 1"},
        {"[-1]z[-1]", "V3 palette is missing index 0"},
        {"", "V3 palette string has no entries"},
        {"[0]a[1]", "V3 palette string has no entries"},
        {"[0]a[0", "V3 palette string has no entries"},
        // A huge index with nothing below it fails at once, before any list is sized by it.
        {"[2000000000]a[2000000000]", "V3 palette is missing index 0"},
    };
    for (const auto& [text, message] : refused) {
        const auto& input = text;  // a lambda may not capture a structured binding under clang 14
        EXPECT_EQ(failureOf([&] { split_v3_palette(input); }), message) << text;
    }
}

}  // namespace
}  // namespace korvel
