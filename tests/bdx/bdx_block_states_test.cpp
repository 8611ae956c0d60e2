// The state-text grammar of BDX files.
#include <gtest/gtest.h>

#include "formats/bdx/bdx_block_states.hpp"

namespace korvel {
namespace {

using Type = BlockStatePropertyType;

// Gives the text of the exception the parser throws, or an empty string when the text parses. A
// case that should fail but parses therefore shows up as a mismatch with "".
std::string message_of(std::string_view text) {
    try {
        parse_block_states(text);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

TEST(BdxBlockStates, TypedValuesInBothBracketStyles) {
    const std::vector<BlockStateProperty> square = {{"a", Type::int_value, "1"}, {"b", Type::byte_value, "1"}};
    EXPECT_EQ(parse_block_states("[a=1,b=true]"), square);
    // The name before the bracket, the blanks around keys and values, the letter case of TRUE and
    // the comma before the closing bracket must all leave the result unchanged.
    EXPECT_EQ(parse_block_states("minecraft:x [ a = 1 , b = TRUE , ]"), square);
    // Numbers are stored in normal form, so 007 becomes 7 and -0 becomes 0, while False becomes
    // the byte 0. The value of k is the smallest 32-bit integer and must still be accepted.
    const std::vector<BlockStateProperty> curly = {{"facing", Type::string_value, "North"},
                                                   {"lit", Type::byte_value, "0"},
                                                   {"n", Type::int_value, "7"},
                                                   {"m", Type::int_value, "0"},
                                                   {"k", Type::int_value, "-2147483648"}};
    EXPECT_EQ(parse_block_states("{\"facing\":\"North\", \"lit\":False, \"n\":007, \"m\":-0, \"k\":-2147483648}"), curly);
}

TEST(BdxBlockStates, EmptyAndMissingBracketsGiveNothing) {
    // Blank pieces between commas are skipped, not reported as a property without a separator.
    for (const char* text : {"", "minecraft:stone", "[]", "{}", "[ , ,]", "[\t\r\n]"}) {
        EXPECT_TRUE(parse_block_states(text).empty()) << text;
    }
    // Without a closing bracket the content runs to the end of the text.
    EXPECT_EQ(parse_block_states("[a=2"), (std::vector<BlockStateProperty>{{"a", Type::int_value, "2"}}));
    // A closing bracket before the opening one must not end the content.
    EXPECT_EQ(parse_block_states("]x[a=2"), (std::vector<BlockStateProperty>{{"a", Type::int_value, "2"}}));
}

TEST(BdxBlockStates, QuotesHideSeparatorsAndCommas) {
    EXPECT_EQ(parse_block_states("[\"a,b=c\"=\"x,y:z\"]"),
              (std::vector<BlockStateProperty>{{"a,b=c", Type::string_value, "x,y:z"}}));
    // An escaped quote stays in the key; a backslash before the closing quote stays too.
    EXPECT_EQ(parse_block_states("[\"a\\\"b\"=1]"), (std::vector<BlockStateProperty>{{"a\"b", Type::int_value, "1"}}));
    EXPECT_EQ(parse_block_states("[\"\"\\\"=1]"), (std::vector<BlockStateProperty>{{"\"\\", Type::int_value, "1"}}));
    // The last quote is escaped, yet the bracket still ends the content and the value still loses
    // its outer quotes.
    EXPECT_EQ(parse_block_states("[k=\"ab\\\"]"),
              (std::vector<BlockStateProperty>{{"k", Type::string_value, "ab\\"}}));
    // Duplicate keys are neither merged nor rejected.
    EXPECT_EQ(parse_block_states("[a=1,a=2]").size(), 2u);
}

TEST(BdxBlockStates, Messages) {
    // Separator errors carry no detail, while value errors end with the offending text, trimmed of
    // blanks. The two long numbers lie one step outside the 32-bit range on either side.
    const std::pair<const char*, const char*> cases[] = {
        {"[a]", "BDX block states 缺少 ':' 或 '='"},
        {"[a=1,\"b:c\"]", "BDX block states 缺少 ':' 或 '='"},
        {"[a=1,b:2]", "BDX block states 混用了 ':' 和 '='"},
        {"[a=+1]", "BDX block state 值无效: +1"},
        {"[a=2147483648]", "BDX block state 值无效: 2147483648"},
        {"[a=-2147483649]", "BDX block state 值无效: -2147483649"},
        {"[a= one ]", "BDX block state 值无效: one"},
        {"[a=]", "BDX block state 值无效: "},
        {"[a=-]", "BDX block state 值无效: -"},
        {"[a=1.5]", "BDX block state 值无效: 1.5"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(message_of(text), message) << text;
}

TEST(BdxBlockStates, AtMost128Properties) {
    std::string text = "[";
    // Each round leaves a trailing comma, so either a closing bracket or a 129th property can
    // follow directly.
    for (int i = 0; i < 128; ++i) text += "p" + std::to_string(i) + "=1,";
    EXPECT_EQ(parse_block_states(text + "]").size(), 128u);
    EXPECT_EQ(message_of(text + "extra=1]"), "BDX block states 属性过多");
}

TEST(BdxBlockStates, Unquote) {
    EXPECT_EQ(unquote("\"abc\""), "abc");
    EXPECT_EQ(unquote("\"a\\\\b\\x\""), "a\\bx");
    // A lone quote is both first and last character, but stripping takes a pair, so it stays.
    EXPECT_EQ(unquote("\""), "\"");
    EXPECT_EQ(unquote("plain"), "plain");
    EXPECT_EQ(unquote("\"\""), "");
}

}  // namespace
}  // namespace korvel
