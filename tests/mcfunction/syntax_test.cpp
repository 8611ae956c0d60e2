// The command-line rules of MCFunction scripts as tables of lines with the
// command or message each gives, and the block lookup order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "formats/common/decimal_word.hpp"
#include "formats/mcfunction/mcfunction_syntax.hpp"
#include "mcfunction/mcfunction_test_support.hpp"

namespace korvel::mcfunction_test {
namespace {

// These tests feed single lines, coordinate tokens, state lists and block names to the parser and
// compare the results with literal expectations. Most are tables: a row pairs a text with its
// parsed value or with its failure. A parsed line passes from the length test to the keyword, the
// coordinates and the block text, which is looked up in the registry through a BlockTextCache. The
// cache belongs to the caller, so tests that depend on a lookup being new make their own.
struct LineCase {
    std::string line;
    std::optional<McFunctionCommand> command;  // empty: skipped, or failing when message is set
    std::string message;                       // after "第 7 行: "
};

// The arguments go axis by axis, unlike a script line, which gives one corner and then the other:
// "fill 5 0 9 1 2 3" is box(1, 5, 0, 2, 3, 9).
McFunctionCommand box(int x0, int x1, int y0, int y1, int z0, int z1, std::uint32_t id) {
    return McFunctionCommand{x0, x1, y0, y1, z0, z1, id};
}
// A setblock gives the same command type as a fill, with both ends of each axis equal.
McFunctionCommand at(int x, int y, int z, std::uint32_t id) { return box(x, x, y, y, z, z, id); }

class SyntaxTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so states that one test adds to the
    // registry do not reach the next.
    std::unique_ptr<RuntimeRegistry> registry = make_registry();
};

TEST_F(SyntaxTest, LinesGiveTheirCommandOrMessage) {
    // The rows show that corners are sorted on each axis, "~" counts from 0, the keyword ignores
    // case and words after the block are ignored. A line with a leading slash is skipped, not
    // failed. The lowest coordinate is written -2147483647 - 1 because 2147483648 does not fit an
    // int literal.
    const std::vector<LineCase> cases = {
        {"setblock ~ ~1 ~-2 stone", at(0, 1, -2, kStone), ""},
        {"setblock 1 2 3 minecraft:stone", at(1, 2, 3, kStone), ""},
        {"  \tsetblock 1 2 3 stone  \r", at(1, 2, 3, kStone), ""},
        {"SETBLOCK 1 2 3 stone", at(1, 2, 3, kStone), ""},
        {"FILL 5 0 9 1 2 3 dirt", box(1, 5, 0, 2, 3, 9, kDirt), ""},
        {"fill ~5 ~0 ~9 ~1 ~2 ~3 dirt hollow", box(1, 5, 0, 2, 3, 9, kDirt), ""},
        {"fill 0 0 0 1 1 1 glass replace stone", box(0, 1, 0, 1, 0, 1, kGlass), ""},
        {"setblock 0 0 0 planks 3", at(0, 0, 0, kPlanks), ""},
        {"setblock -2147483648 2147483647 0 stone", at(-2147483647 - 1, 2147483647, 0, kStone), ""},
        {"/fill 0 0 0 1 1 1 stone", std::nullopt, ""},
        {"/setblock 0 0 0 stone", std::nullopt, ""},
        {"# setblock 0 0 0 stone", std::nullopt, ""},
        {"   #fill", std::nullopt, ""},
        {"say hello", std::nullopt, ""},
        {"", std::nullopt, ""},
        {" \t\r", std::nullopt, ""},
        {"fills 0 0 0 1 1 1 stone", std::nullopt, ""},
        {"setblock ~+1 0 0 stone", std::nullopt, "坐标无效"},
        {"setblock +5 0 0 stone", std::nullopt, "坐标无效"},
        {"setblock 1.5 0 0 stone", std::nullopt, "坐标无效"},
        {"setblock 2147483648 0 0 stone", std::nullopt, "坐标无效"},
        {"setblock -2147483649 0 0 stone", std::nullopt, "坐标无效"},
        {"setblock ~~1 0 0 stone", std::nullopt, "坐标无效"},
        {"setblock ^1 0 0 stone", std::nullopt, "坐标无效"},
        {"setblock 1x 0 0 stone", std::nullopt, "坐标无效"},
        {"setblock - 0 0 stone", std::nullopt, "坐标无效"},
        {"setblock 0 0", std::nullopt, "命令参数不完整"},
        {"fill 0 0 0 1 1", std::nullopt, "命令参数不完整"},
        {"setblock 0 0 0", std::nullopt, "缺少方块名"},
        {"setblock 0 0 0   ", std::nullopt, "缺少方块名"},
        {"setblock 0 0 0 [a=b]", std::nullopt, "缺少方块名"},
        {"setblock 0 0 0 stone[a=b", std::nullopt, "状态格式无效"},
        {"setblock 0 0 0 stone[a=\"]\"", std::nullopt, "状态格式无效"},
        {"setblock 0 0 0 stone[=b]", std::nullopt, "状态格式无效"},
        {"setblock 0 0 0 stone[a=]", std::nullopt, "状态格式无效"},
        {"setblock 0 0 0 stone[a=\"\"]", std::nullopt, "状态格式无效"},
        {"setblock 0 0 0 stone[ ]", std::nullopt, "状态格式无效"},
        {"setblock 0 0 0 stone[a]", std::nullopt, "状态格式无效"},
        {"setblock 0 0 0 stone[]", at(0, 0, 0, kStone), ""},
        {"setblock 0 0 0 oak_stairs[upside_down_bit=true,,weirdo_direction=1,]", at(0, 0, 0, kStairsUp), ""},
        {"setblock 0 0 0 oak_stairs [\"upside_down_bit\"=false,weirdo_direction=1] replace",
         at(0, 0, 0, kStairs), ""},
        {"setblock 0 0 0 log[axis=y]", at(0, 0, 0, kLogY), ""},
        {"setblock 0 0 0 minecraft:oak_log[axis=x]", at(0, 0, 0, kOakLogX), ""},
        {"setblock 0 0 0 no_such_block", at(0, 0, 0, kUnknown), ""},
    };
    for (const LineCase& c : cases) {
        // Each row must give the same outcome in both modes, so a row may not be short and hold a
        // bad coordinate at once. That mix has its own test below.
        for (const CoordinateCheck check : {CoordinateCheck::after_all_tokens, CoordinateCheck::as_read}) {
            // A new cache for each parse makes the block text resolve again instead of coming from
            // an earlier row.
            BlockTextCache cache;
            auto parsed = parse_command_line(c.line, 7, check, cache, *registry);
            // A set message decides the case before the command is looked at. A skipped line has
            // neither, and must parse as ok with an empty command.
            if (!c.message.empty()) {
                EXPECT_FALSE(parsed.ok) << c.line;
                EXPECT_EQ(parsed.error, "第 7 行: " + c.message) << c.line;
                continue;
            }
            ASSERT_TRUE(parsed.ok) << c.line << ": " << parsed.error;
            EXPECT_EQ(parsed.value, c.command) << c.line;
        }
    }
}

TEST_F(SyntaxTest, AShortLineWithABadTokenDependsOnThePath) {
    BlockTextCache cache;
    // Five coordinates where a fill needs six, with the second one bad. Checking after all tokens
    // finds the line short first; checking as read stops at "x".
    const std::string line = "fill 0 x 0 1 1";
    EXPECT_EQ(parse_command_line(line, 3, CoordinateCheck::after_all_tokens, cache, *registry).error,
              "第 3 行: 命令参数不完整");
    EXPECT_EQ(parse_command_line(line, 3, CoordinateCheck::as_read, cache, *registry).error, "第 3 行: 坐标无效");
}

TEST_F(SyntaxTest, LengthIsTestedBeforeAnythingElse) {
    BlockTextCache cache;
    // A line of exactly the greatest length is still taken as a comment. One more byte fails it,
    // although its content would have been skipped.
    std::string line(kMcFunctionMaxLineBytes, '#');
    EXPECT_TRUE(parse_command_line(line, 1, CoordinateCheck::as_read, cache, *registry).ok);
    line.push_back('#');
    EXPECT_EQ(parse_command_line(line, 4, CoordinateCheck::as_read, cache, *registry).error,
              "第 4 行超过 16777216 bytes 限制");
}

TEST_F(SyntaxTest, CoordinateTokens) {
    EXPECT_EQ(parse_coordinate_token("~"), 0);
    EXPECT_EQ(parse_coordinate_token("~1"), 1);
    EXPECT_EQ(parse_coordinate_token("~-2"), -2);
    EXPECT_EQ(parse_coordinate_token("-0"), 0);
    EXPECT_EQ(parse_coordinate_token("007"), 7);
    // The token must match as a whole: blanks are not trimmed, a plus sign is refused even after
    // "~", and "~" may be followed by nothing but not by a lone minus.
    for (const char* bad : {"", "~+1", "+5", "1.5", "2147483648", "~~", "-", "~-", "1e3", " 1"}) {
        EXPECT_FALSE(parse_coordinate_token(bad)) << bad;
    }
}

struct StateCase {
    std::string text;
    // Empty means the text is refused. An empty vector is a valid result, as for "" and "[]".
    std::optional<std::vector<BlockStateProperty>> properties;
};

TEST_F(SyntaxTest, StateLists) {
    using T = BlockStatePropertyType;
    // Only lowercase true and false become bytes, stored as "1" and "0". Whole numbers in 32-bit
    // range keep their spelling, so "007" stays "007", while "+1" and 2147483648 become strings.
    // The first "=" outside quotes splits a pair, quotes protect commas and brackets, an escaped
    // quote keeps its backslash, and repeated keys stay in order.
    const std::vector<StateCase> cases = {
        {"", std::vector<BlockStateProperty>{}},
        {"[]", std::vector<BlockStateProperty>{}},
        {"[a=true,b=false,c=True]",
         std::vector<BlockStateProperty>{{"a", T::byte_value, "1"}, {"b", T::byte_value, "0"}, {"c", T::string_value, "True"}}},
        {"[n=-5,m=007,p=+1,q=1.5,r=2147483648]",
         std::vector<BlockStateProperty>{{"n", T::int_value, "-5"},
                                         {"m", T::int_value, "007"},
                                         {"p", T::string_value, "+1"},
                                         {"q", T::string_value, "1.5"},
                                         {"r", T::string_value, "2147483648"}}},
        {"[ \"k\" = \"v,w\" ,z=a=b]",
         std::vector<BlockStateProperty>{{"k", T::string_value, "v,w"}, {"z", T::string_value, "a=b"}}},
        {"[v=\"]\"]", std::vector<BlockStateProperty>{{"v", T::string_value, "]"}}},
        {"[v=\"a\\\"b\"]", std::vector<BlockStateProperty>{{"v", T::string_value, "a\\\"b"}}},
        {"[b=2,a=1,b=3]",
         std::vector<BlockStateProperty>{{"b", T::int_value, "2"}, {"a", T::int_value, "1"}, {"b", T::int_value, "3"}}},
        {"a=b", std::nullopt},
        {"[a=b", std::nullopt},
        {"[a=\"b]", std::nullopt},
        {"[a=b,  ]", std::nullopt},
        {"[=b]", std::nullopt},
        {"[a=]", std::nullopt},
        {"[a=\"\"]", std::nullopt},
        {"[a]", std::nullopt},
    };
    for (const StateCase& c : cases) EXPECT_EQ(parse_state_list(c.text), c.properties) << c.text;
}

TEST_F(SyntaxTest, AtMost128Properties) {
    std::string text = "[";
    // The text is left ending in a comma, which the parser accepts, so it can be closed at 128
    // properties or given a 129th.
    for (int i = 0; i < 128; ++i) text += "p" + std::to_string(i) + "=1,";
    ASSERT_TRUE(parse_state_list(text + "]"));
    EXPECT_EQ(parse_state_list(text + "]")->size(), 128u);
    EXPECT_FALSE(parse_state_list(text + "p128=1]"));
}

TEST_F(SyntaxTest, UnknownBlocksFallBackToUnknownThenAir) {
    BlockTextCache cache;
    EXPECT_EQ(resolve_command_block("nothing", "", 1, cache, *registry).value, kUnknown);
    auto bare = make_registry(false);
    // The second registry needs its own cache: the first already holds "nothing" with an id from
    // the other registry.
    BlockTextCache bare_cache;
    EXPECT_EQ(resolve_command_block("nothing", "", 1, bare_cache, *bare).value, kAir);
}

// An add-on's name keeps its block; a script naming ever new add-on states
// fails at the line past the context's bound, with the reason.
TEST_F(SyntaxTest, AddonStatesPastTheirBoundFailTheLine) {
    BlockTextCache cache;
    // The name is 4004 bytes long so that the bound is reached after a few thousand states rather
    // than millions.
    const std::string name = "mod:" + std::string(4000, 'x');
    const auto line_of = [](std::uint64_t i) { return i + 1; };
    const Result<std::uint32_t> first = resolve_command_block(name, "[i=0]", line_of(0), cache, *registry);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(registry->find_block_state(first.value)->name, name);
    std::uint64_t i = 1;
    Result<std::uint32_t> next;
    // The assignment sits in the condition, so a failure ends the loop before i is advanced and i
    // still names the state that was refused.
    for (; (next = resolve_command_block(name, "[i=" + std::to_string(i) + "]", line_of(i), cache, *registry)).ok; ++i) {
        // Each state costs at least its name. With the 16 MiB of the message that is 16,777,216 /
        // 4004, so the refusal must come before i reaches 4190.
        ASSERT_LT(i, kMaxUnmappedStateBytes / name.size());
    }
    EXPECT_EQ(next.error, "第 " + std::to_string(line_of(i)) + " 行: 映射表未知的方块状态超过上限（每个上下文 16 MiB）");
    // What is kept stays found.
    BlockTextCache fresh;
    EXPECT_EQ(resolve_command_block(name, "[i=0]", 1, fresh, *registry).value, first.value);
}

TEST_F(SyntaxTest, NameAndStatesSplitByABlankShareTheCacheEntry) {
    BlockTextCache cache;
    ASSERT_TRUE(parse_command_line("setblock 0 0 0 oak_stairs [upside_down_bit=true,weirdo_direction=1] keep", 1,
                                   CoordinateCheck::as_read, cache, *registry).ok);
    ASSERT_EQ(cache.size(), 1u);
    // The key is the name followed directly by the bracket, without the blank and without the
    // trailing "keep".
    ASSERT_NE(cache.find("oak_stairs[upside_down_bit=true,weirdo_direction=1]"), nullptr);
    ASSERT_TRUE(parse_command_line("setblock 0 0 0 oak_stairs[upside_down_bit=true,weirdo_direction=1]", 2,
                                   CoordinateCheck::as_read, cache, *registry).ok);
    EXPECT_EQ(cache.size(), 1u);
}

TEST_F(SyntaxTest, TextsPastTheCacheBoundResolveAsBefore) {
    BlockTextCache cache;
    const auto text = [](int i) { return "[n=" + std::to_string(i) + "]"; };
    const std::uint32_t first = resolve_command_block("stone", text(0), 1, cache, *registry).value;
    // With the first text this makes 65,537 different keys, one more than the cache takes.
    for (int i = 1; i < 65537; ++i) ASSERT_TRUE(resolve_command_block("stone", text(i), 1, cache, *registry).ok);
    EXPECT_EQ(cache.size(), BlockTextCache::kMaxEntries);
    // A full cache refuses the newcomer, so the last text has no entry. It must still resolve,
    // only by a full lookup.
    EXPECT_EQ(cache.find("stone" + text(65536)), nullptr);
    EXPECT_EQ(resolve_command_block("stone", text(65536), 1, cache, *registry).value, first);
    EXPECT_EQ(resolve_command_block("stone", text(0), 1, cache, *registry).value, first);
    EXPECT_EQ(resolve_command_block("stone", "", 1, cache, *registry).value, kStone);
}

}  // namespace
}  // namespace korvel::mcfunction_test
