// The selection written into a world's name: first match from the left,
// numbers that must fit 32 bits, and no pathological cost on long names.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "world/mcworld_selection.hpp"

namespace korvel::pipeline_test {
namespace {

struct SelectionCase {
    std::string text;
    std::optional<SelectionCorners> expected;
};

class ParseSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(ParseSelection, FindsTheFirstMatch) {
    const SelectionCase& c = GetParam();
    const auto parsed = parse_selection(c.text);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
    if (parsed) {
        EXPECT_EQ(parsed->first, c.expected->first) << c.text;
        EXPECT_EQ(parsed->second, c.expected->second) << c.text;
    }
}

SelectionCorners corners(BlockPos a, BlockPos b) { return {a, b}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSelection,
    ::testing::Values(
        SelectionCase{"castle@[0,-64,0]~[31,10,47]", corners({0, -64, 0}, {31, 10, 47})},
        SelectionCase{"a @[10,0,10]~[0,20,0] b", corners({10, 0, 10}, {0, 20, 0})},
        SelectionCase{"@[0,0,0]~[99999999999,0,0]", std::nullopt},
        // The first match decides even when its numbers do not fit.
        SelectionCase{"@[0,0,0]~[2147483648,0,0]@[1,1,1]~[2,2,2]", std::nullopt},
        SelectionCase{"@[-2147483648,0,0]~[2147483647,-0,007]", corners({INT32_MIN, 0, 0}, {INT32_MAX, 0, 7})},
        SelectionCase{"@[-2147483649,0,0]~[0,0,0]", std::nullopt},
        // Broken candidates are skipped for a later complete one.
        SelectionCase{"@[1,2]~[3,4,5] @[1,2,3]~[4,5,6]", corners({1, 2, 3}, {4, 5, 6})},
        SelectionCase{"@@[1,2,3]~[4,5,6]", corners({1, 2, 3}, {4, 5, 6})},
        SelectionCase{"@[1,2,3]~[4,5,6]@[7,8,9]~[1,1,1]", corners({1, 2, 3}, {4, 5, 6})},
        SelectionCase{"@[1, 2,3]~[4,5,6]", std::nullopt}, SelectionCase{"@[+1,2,3]~[4,5,6]", std::nullopt},
        SelectionCase{"@[--1,2,3]~[4,5,6]", std::nullopt}, SelectionCase{"@[1,2,3]-[4,5,6]", std::nullopt},
        SelectionCase{"@[1,2,3]~[4,5,6", std::nullopt}, SelectionCase{"", std::nullopt},
        SelectionCase{"@[\xd9\xa1,2,3]~[4,5,6]", std::nullopt}));

TEST(ParseSelection, LongHostileNamesStayCheap) {
    // 64 KiB of near-matches: every attempt fails late, yet the scan stays linear.
    std::string text;
    while (text.size() < 64 * 1024) text += "@[1,2,3]~[4,5,";
    EXPECT_FALSE(parse_selection(text).has_value());
    std::string digits = "@[" + std::string(64 * 1024, '9');
    EXPECT_FALSE(parse_selection(digits).has_value());
    text += "6]@[1,1,1]~[2,2,2]";
    const auto last = parse_selection(text);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->first, (BlockPos{1, 2, 3}));
}

}  // namespace
}  // namespace korvel::pipeline_test
