/*
 * Pins down how block names and state properties are turned into text, numbers and lookup keys.
 * Most tests are tables of input and exact expected output, so they fix the ordering, letter case
 * and handling of odd input that each function promises. The functions differ on purpose-relevant
 * details, such as whether repeated keys survive and whether blanks are trimmed, so one cannot
 * stand in for another.
 */
#include <gtest/gtest.h>

#include "blocks/state_text.hpp"

namespace korvel {
namespace {

using Type = BlockStatePropertyType;

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(StateText, NormalizeBlockName) {
    // The namespace is added only where the name has none, and neither case nor blanks are
    // touched. An empty name becomes "unknown" here, while canonical_state_text leaves a bare
    // "minecraft:".
    const TextCase cases[] = {
        {"", "minecraft:unknown"}, {"Stone", "minecraft:Stone"}, {"mod:thing", "mod:thing"}, {" a", "minecraft: a"}};
    for (const auto& c : cases) EXPECT_EQ(normalize_block_name(c.input), c.expected) << c.input;
    EXPECT_EQ(normalize_block_name_lower("Mod:Thing"), "mod:thing");
    EXPECT_EQ(normalize_block_name_lower("\xC3\x84x"), "minecraft:\xC3\x84x");  // only ASCII folds
}

TEST(StateText, CanonicalStateText) {
    // Entries are sorted by key and then value, and repeats stay: b=2,a=1,a=0 gives a=0,a=1,b=2.
    // An entry without '=' is dropped, and the first '=' splits, so a=b=c has the value b=c. The
    // last ']' closes the list, which is why "a=1]x]" keeps the value "1]x" while trailing "junk"
    // is cut. The block name is lowercased, but keys and values keep their case.
    const TextCase cases[] = {
        {"", "minecraft:"},
        {"   ", "minecraft:"},
        {"[a=b]", "minecraft:[a=b]"},
        {"stone[]", "minecraft:stone"},
        {"stone[a]", "minecraft:stone"},
        {"stone[=x]", "minecraft:stone[=x]"},
        {"stone[b=2,a=1,a=0]", "minecraft:stone[a=0,a=1,b=2]"},
        {"stone[a=1", "minecraft:stone[a=1]"},
        {"stone{a:1}", "minecraft:stone"},
        {"stone[a=1]x]", "minecraft:stone[a=1]x]"},
        {"stone[a=1]junk", "minecraft:stone[a=1]"},
        {"stone[a=b=c]", "minecraft:stone[a=b=c]"},
        {"stone[a=1,,b=2]", "minecraft:stone[a=1,b=2]"},
        {"  Stone_Stairs [ facing = north , half=bottom,waterlogged ]",
         "minecraft:stone_stairs[facing=north,half=bottom]"},
        {"Mod:Block[Key=Value]", "mod:block[Key=Value]"},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical_state_text(c.input), c.expected) << c.input;
}

TEST(StateText, ParseStatePropertyMapKeepsFirstAndDoesNotTrim) {
    auto map = parse_state_property_map("stone[a=1,a=2]");
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map["a"], "1");
    // Only a square bracket opens a property list; braces yield an empty map, not an error.
    EXPECT_TRUE(parse_state_property_map("stone{a=1}").empty());
    EXPECT_TRUE(parse_state_property_map("").empty());
    EXPECT_EQ(parse_state_property_map("[a= 1]")["a"], " 1");
}

TEST(StateText, SplitStatePropertiesAreViewsInOrder) {
    // Unlike the map, this split keeps repeats and input order. "c" has no '=' and is skipped,
    // while "d=" counts as a property with an empty value.
    const std::string text = "x[b=2,a=1,b=3,c,d=]";
    const auto pairs = split_state_properties(text);
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0], StatePropertyView("b", "2"));
    EXPECT_EQ(pairs[1], StatePropertyView("a", "1"));
    EXPECT_EQ(pairs[2], StatePropertyView("d", ""));
    // The view must point into the text's own buffer, which shows that nothing was copied. The
    // text therefore has to outlive the pairs.
    EXPECT_GE(pairs[0].first.data(), text.data());
    EXPECT_LT(pairs[0].first.data(), text.data() + text.size());
}

TEST(StateText, JavaStateText) {
    // Byte properties are written as booleans and the keys come out sorted, so facing precedes
    // lit.
    BlockState furnace{"furnace", {{"lit", Type::byte_value, "0"}, {"facing", Type::string_value, "north"}}, 0};
    EXPECT_EQ(java_state_text(furnace), "minecraft:furnace[facing=north,lit=false]");
    // Anything but "0" reads as true for a byte, even "2" or an empty value.
    for (const char* value : {"1", "2", ""}) {
        BlockState state{"x", {{"lit", Type::byte_value, value}}, 0};
        EXPECT_EQ(java_state_text(state), "minecraft:x[lit=true]") << value;
    }
    EXPECT_EQ(java_state_text(BlockState{"Mod:Thing", {}, 0}), "mod:thing");
    BlockState numeric{"x", {{"age", Type::int_value, "3"}}, 0};
    EXPECT_EQ(java_state_text(numeric), "minecraft:x[age=3]");
}

TEST(StateText, LegacyStateText) {
    // The "minecraft:" prefix disappears from keys, and byte values gain a "b" suffix while ints
    // stay bare.
    const BlockStateProperty properties[] = {{"minecraft:cardinal_direction", Type::string_value, "north"},
                                             {"open_bit", Type::byte_value, "1"},
                                             {"age", Type::int_value, "3"}};
    EXPECT_EQ(legacy_state_text(properties), "{age:3,cardinal_direction:north,open_bit:1b}");
    EXPECT_EQ(legacy_state_text({}), "{}");
    // A string becomes 1b only when it is exactly "true"; "TRUE" passes through unchanged. A
    // nonzero byte such as 7 collapses to 1b.
    const BlockStateProperty strings[] = {{"a", Type::string_value, "TRUE"},
                                          {"b", Type::string_value, "true"},
                                          {"c", Type::string_value, "0b"},
                                          {"d", Type::byte_value, "0"},
                                          {"e", Type::byte_value, "7"}};
    EXPECT_EQ(legacy_state_text(strings), "{a:TRUE,b:1b,c:0b,d:0b,e:1b}");
    // The namespace is also removed from the middle of a key.
    const BlockStateProperty nested[] = {{"a:minecraft:b", Type::short_value, "5"}};
    EXPECT_EQ(legacy_state_text(nested), "{a:b:5}");
    // Removal repeats until nothing matches: cutting the inner "minecraft:" joins "minec" and
    // "raft:x" into "minecraft:x", and a second pass leaves "x".
    const BlockStateProperty rebuilt[] = {{"minecminecraft:raft:x", Type::long_value, "1"}};
    EXPECT_EQ(legacy_state_text(rebuilt), "{x:1}");
}

TEST(StateText, ParseStateNumber) {
    // The whole text must be a number or a boolean word, so a leading blank or trailing letter
    // gives nullopt. One past the int64 maximum is refused rather than wrapped. The minimum comes
    // from numeric_limits because its digits without the minus sign do not fit a signed 64-bit
    // literal.
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        {"True", 1},
        {"1B", 1},
        {"1", 1},
        {"FALSE", 0},
        {"0b", 0},
        {"0", 0},
        {"+12", 12},
        {"-3", -3},
        {"12a", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {" 5", std::nullopt},
        {"9223372036854775807", 9223372036854775807LL},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"007", 7},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_state_number(text), expected) << text;
}

TEST(StateText, NormalizeStateValue) {
    // Text that reads as a number is printed afresh, so "+007" becomes "7" and "-0" becomes "0";
    // other text is only lowercased. A leading blank is skipped here although parse_state_number
    // refuses it, but a trailing one keeps "12 " as text. Digits too large for 64 bits stay as
    // they are.
    const TextCase cases[] = {
        {"TRUE", "1"},  {"0B", "0"},   {"+007", "7"},   {"-0", "0"},
        {"North", "north"}, {"1e3", "1e3"}, {"99999999999999999999", "99999999999999999999"},
        {" 12", "12"},  {"12 ", "12 "}, {"-", "-"},     {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_state_value(c.input), c.expected) << c.input;
}

TEST(StateText, EqualsIgnoreCase) {
    EXPECT_TRUE(equals_ignore_case("East", "eAST"));
    EXPECT_FALSE(equals_ignore_case("East", "Eas"));
    // These are the UTF-8 bytes of an upper and lower case A with diaeresis; only ASCII letters
    // fold, so they differ.
    EXPECT_FALSE(equals_ignore_case("\xC3\x84", "\xC3\xA4"));
}

TEST(StateText, ConversionOrderKey) {
    EXPECT_EQ(conversion_order_key("Furnace[lit=TRUE,facing=North]"), "minecraft:furnace[facing=north,lit=1]");
    // Sorting covers the whole "key=value" text: '-' comes before '=' in ASCII, so a-b=1 precedes
    // a=2. Sorting by key alone would reverse them.
    EXPECT_EQ(conversion_order_key("x[a-b=1,a=2]"), "minecraft:x[a-b=1,a=2]");
    // A repeated key leaves one entry here, whereas canonical_state_text keeps both.
    EXPECT_EQ(conversion_order_key("x[a=2,a=1]"), "minecraft:x[a=1]");
    EXPECT_EQ(conversion_order_key("stone"), "minecraft:stone");
}

TEST(StateText, StateKeys) {
    const BlockStateProperty granite[] = {{"stone_type", Type::string_value, "granite"}};
    EXPECT_EQ(state_key("stone", granite), "minecraft:stone|stone_type:4=granite");
    EXPECT_EQ(versioned_state_key("stone", granite, 18168865), "minecraft:stone|18168865|stone_type:4=granite");
    EXPECT_EQ(versioned_state_key("stone", {}, -5), "minecraft:stone|-5");
    EXPECT_EQ(state_key("stone", {}), "minecraft:stone");
    // Keys preserve the case of the name, so callers must normalize it first if both spellings
    // should match.
    EXPECT_NE(state_key("Stone", {}), state_key("stone", {}));
    const BlockStateProperty mixed[] = {{"b", Type::int_value, "1"},
                                        {"a", Type::string_value, "1"},
                                        {"a", Type::byte_value, "2"}};
    // The number after each key is the property type, so equal values of different types give
    // different keys. The two orders differ for a repeated name: state_key puts a:0 before a:4,
    // while versioned_state_key keeps the order given.
    EXPECT_EQ(state_key("x", mixed), "minecraft:x|a:0=2|a:4=1|b:2=1");
    EXPECT_EQ(versioned_state_key("x", mixed, 0), "minecraft:x|0|a:4=1|a:0=2|b:2=1");
    BlockState state{"x", {mixed[0], mixed[1]}, 7};
    EXPECT_EQ(block_state_key(state), "minecraft:x|a:4=1|b:2=1");
    EXPECT_EQ(block_state_versioned_key(state), "minecraft:x|7|a:4=1|b:2=1");
}

}  // namespace
}  // namespace korvel
