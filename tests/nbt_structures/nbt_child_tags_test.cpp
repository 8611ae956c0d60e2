/*
 * Checks the helpers that find a child of an NBT compound and read it as an integer, a string or a
 * block state property. A sample compound with a tag of several kinds is built anew in each test,
 * and lookup results go straight into the readers, so a missing key arrives there as a null
 * pointer. The readers answer a null or a wrong type with a fallback (nullopt, 0 or an empty
 * string) and do not fail.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "blocks/bedrock_block_compound.hpp"
#include "formats/common/nbt_child_tags.hpp"
#include "nbt/nbt_tags.hpp"

namespace korvel {
namespace {

nbt::tag_compound sample() {
    nbt::tag_compound c;
    c.put("byte", nbt::tag_byte(-2));
    c.put("short", nbt::tag_short(-300));
    c.put("int", nbt::tag_int(70000));
    // This is 2^32 + 5, so its low 32 bits are 5 and a narrowing reader is told apart from one
    // that keeps all 64 bits.
    c.put("long", nbt::tag_long(std::int64_t{0x1'0000'0005}));
    c.put("minlong", nbt::tag_long(std::numeric_limits<std::int64_t>::min()));
    c.put("float", nbt::tag_float(1.5f));
    c.put("text", nbt::tag_string("north"));
    c.put("list", nbt::tag_list());
    return c;
}

TEST(NbtChildTags, FindsChildrenAndReportsMissingOnesAsNull) {
    const auto c = sample();
    ASSERT_NE(find_child_tag(c, "int"), nullptr);
    // Keys match by exact case, and an empty key is looked up like another name and finds nothing.
    EXPECT_EQ(find_child_tag(c, "Int"), nullptr);
    EXPECT_EQ(find_child_tag(c, ""), nullptr);
}

TEST(NbtChildTags, IntegerReadsByType) {
    const auto c = sample();
    struct Case {
        const char* key;
        std::optional<std::int32_t> as_int32;
        std::int64_t as_integer;
    };
    // The low half of the smallest Long is zero, so as_int32 is a present 0 there, while a wrong
    // type or missing key gives nullopt. The 64-bit reader returns 0 in those cases, which a
    // caller cannot tell from a stored 0.
    const Case cases[] = {
        {"byte", -2, -2},         {"short", -300, -300},  {"int", 70000, 70000},
        {"long", 5, 0x1'0000'0005}, {"minlong", 0, std::numeric_limits<std::int64_t>::min()},
        {"float", std::nullopt, 0}, {"text", std::nullopt, 0}, {"list", std::nullopt, 0},
        {"missing", std::nullopt, 0},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(tag_as_int32(find_child_tag(c, k.key)), k.as_int32) << k.key;
        EXPECT_EQ(nbt_integer_value(find_child_tag(c, k.key)), k.as_integer) << k.key;
    }
    // A value without a tag is a valid pointer to nothing, a different path from the null pointer
    // of "missing".
    const nbt::value empty;
    EXPECT_EQ(tag_as_int32(&empty), std::nullopt);
    EXPECT_EQ(nbt_integer_value(&empty), 0);
}

TEST(NbtChildTags, StringReadsOnlyStringTags) {
    const auto c = sample();
    EXPECT_EQ(nbt_string_value(find_child_tag(c, "text")), "north");
    EXPECT_EQ(nbt_string_value(find_child_tag(c, "int")), "");
    EXPECT_EQ(nbt_string_value(nullptr), "");
}

TEST(NbtChildTags, PropertiesKeepTheirTypeAndSignedText) {
    const auto c = sample();
    using T = BlockStatePropertyType;
    EXPECT_EQ(property_from_tag("a", c.at("byte")), (BlockStateProperty{"a", T::byte_value, "-2"}));
    EXPECT_EQ(property_from_tag("a", c.at("short")), (BlockStateProperty{"a", T::short_value, "-300"}));
    EXPECT_EQ(property_from_tag("a", c.at("int")), (BlockStateProperty{"a", T::int_value, "70000"}));
    // The smallest int64 has no positive counterpart, so text made by negating first would
    // overflow.
    EXPECT_EQ(property_from_tag("a", c.at("minlong")),
              (BlockStateProperty{"a", T::long_value, "-9223372036854775808"}));
    EXPECT_EQ(property_from_tag("a", c.at("text")), (BlockStateProperty{"a", T::string_value, "north"}));
    EXPECT_EQ(property_from_tag("a", c.at("float")), std::nullopt);
    EXPECT_EQ(property_from_tag("a", c.at("list")), std::nullopt);
}

}  // namespace
}  // namespace korvel
