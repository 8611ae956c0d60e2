// The tag tree: member order, typed access, list typing, copies and equality.
#include <gtest/gtest.h>

#include <stdexcept>
#include <typeinfo>

#include "nbt/nbt_tags.hpp"
#include "nbt_sample_document.hpp"

namespace {

// Names compare as bytes, not as numbers: "10" comes before "9" because '1' is less than '9'.
TEST(NbtTags, CompoundKeepsMembersInByteOrderOfNames) {
    nbt::tag_compound c;
    c.put("x", std::int32_t(1));
    c.put("id", "Chest");
    c.put("10", std::int8_t(0));
    c.put("9", std::int8_t(0));
    c.put("\xC3\xA9", std::int8_t(0));  // bytes above 0x7F sort after ASCII
    std::vector<std::string> keys;
    for (const auto& [key, member] : c) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"10", "9", "id", "x", "\xC3\xA9"}));
}

TEST(NbtTags, PutReplacesInsertKeeps) {
    nbt::tag_compound c;
    EXPECT_TRUE(c.put("a", std::int32_t(1)).second);
    // The flag in second tells whether the key was new, not whether the value was stored: put
    // returns false here and still replaces the int with a string.
    EXPECT_FALSE(c.put("a", "text").second);
    EXPECT_EQ(c.at("a").get_type(), nbt::tag_type::String);
    // insert also returns false for an existing key, but leaves the old value, as the next check
    // shows.
    EXPECT_FALSE(c.insert("a", std::int32_t(2)).second);
    EXPECT_EQ(static_cast<const std::string&>(c.at("a")), "text");
    EXPECT_TRUE(c.has_key("a", nbt::tag_type::String));
    EXPECT_FALSE(c.has_key("a", nbt::tag_type::Int));
    EXPECT_TRUE(c.erase("a"));
    EXPECT_FALSE(c.erase("a"));
    EXPECT_THROW(c.at("a"), std::out_of_range);
    c["b"] = std::int16_t(7);  // operator[] creates an empty holder, assignment fills it
    EXPECT_EQ(c.at("b").get_type(), nbt::tag_type::Short);
    EXPECT_EQ(c.find("zz"), c.end());
}

TEST(NbtTags, ValueReadsWidenButNeverNarrow) {
    nbt::value byte_value(nbt::tag_byte(-5));
    EXPECT_EQ(static_cast<std::int64_t>(byte_value), -5);
    EXPECT_EQ(static_cast<double>(byte_value), -5.0);
    nbt::value long_value(nbt::tag_long(1LL << 40));
    // Reading a long as an int is refused rather than cut down to its low 32 bits. The cast to
    // void only marks the result as unused.
    EXPECT_THROW((void)static_cast<std::int32_t>(long_value), std::bad_cast);
    EXPECT_EQ(static_cast<std::int64_t>(long_value), 1LL << 40);
    nbt::value text(nbt::tag_string("s"));
    EXPECT_THROW((void)static_cast<std::int32_t>(text), std::bad_cast);
    nbt::value empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.get_type(), nbt::tag_type::Null);
    EXPECT_THROW((void)static_cast<std::int32_t>(empty), std::bad_cast);
    // An empty holder has no tag to refer to, so get() throws instead of returning a reference to
    // nothing.
    EXPECT_THROW(empty.get(), std::bad_cast);
}

TEST(NbtTags, ValueAssignmentKeepsTheHeldTypeWhenWideEnough) {
    nbt::value v(nbt::tag_long(0));
    // Assignment writes into the tag already held, unlike put, which swaps the tag. An int8 fits a
    // long, so the type stays Long; an int32 into a byte, or text into an int, throws.
    v = std::int8_t(3);
    EXPECT_EQ(v.get_type(), nbt::tag_type::Long);
    EXPECT_EQ(static_cast<std::int64_t>(v), 3);
    nbt::value narrow(nbt::tag_byte(0));
    EXPECT_THROW(narrow = std::int32_t(300), std::bad_cast);
    nbt::value s(nbt::tag_int(1));
    EXPECT_THROW(s = "text", std::bad_cast);
}

TEST(NbtTags, ListTakesTypeOfFirstElementAndRefusesOthers) {
    nbt::tag_list list;
    EXPECT_EQ(list.el_type(), nbt::tag_type::Null);
    list.push_back(std::int32_t(1));
    EXPECT_EQ(list.el_type(), nbt::tag_type::Int);
    EXPECT_THROW(list.push_back("x"), std::invalid_argument);
    EXPECT_THROW(list.push_back(nullptr), std::invalid_argument);
    // set follows the same type rule as push_back, so replacing an element cannot make the list
    // mixed.
    EXPECT_THROW(list.set(0, nbt::value(nbt::tag_short(1))), std::invalid_argument);
    list.emplace_back<nbt::tag_int>(5);
    EXPECT_EQ(static_cast<std::int32_t>(list.at(1)), 5);
    EXPECT_THROW(list.at(2), std::out_of_range);
    // reset drops the elements along with the old type, which is why a list of ints may become one
    // of strings.
    list.reset(nbt::tag_type::String);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.el_type(), nbt::tag_type::String);
}

TEST(NbtTags, CopiesAreDeepAndCompareEqual) {
    const nbt::tag_compound doc = nbt_test::make_sample_document();
    nbt::tag_compound copy = doc;
    EXPECT_EQ(copy, doc);
    // Changes one byte from 64 to 1 three levels down. Had the copy shared any of these nodes with
    // doc, both would change and still compare equal.
    copy.at("items").at(0).at("count") = std::int8_t(1);
    EXPECT_NE(copy, doc);
    auto cloned = doc.clone();
    EXPECT_EQ(*cloned, doc);
    EXPECT_EQ(cloned->as<nbt::tag_compound>().size(), doc.size());
    // clone() returns a pointer to the base type, so as() has to check the real type and throws on
    // a mismatch.
    EXPECT_THROW(cloned->as<nbt::tag_list>(), std::bad_cast);
}

TEST(NbtTags, EqualityNeedsSameTypeAndValue) {
    EXPECT_NE(nbt::value(nbt::tag_int(1)), nbt::value(nbt::tag_long(1)));
    // NaN is unequal to itself under floating-point rules, but tags holding it compare equal;
    // otherwise a tree with a NaN would differ from its own copy.
    EXPECT_EQ(nbt::value(nbt::tag_float(std::numeric_limits<float>::quiet_NaN())),
              nbt::value(nbt::tag_float(std::numeric_limits<float>::quiet_NaN())));
    // Both lists are empty, so only their element types can make them differ.
    EXPECT_NE(nbt::tag_list(nbt::tag_type::Int), nbt::tag_list(nbt::tag_type::Byte));
    EXPECT_EQ(nbt::value(), nbt::value());
}

TEST(NbtTags, CreateMakesEveryTypeAndRefusesEndAndNull) {
    // Ids 1 to 12 are the tags that can hold data. End merely marks where a compound stops and
    // Null means no tag, so neither can be created.
    for (int t = 1; t <= 12; ++t) {
        EXPECT_EQ(nbt::tag::create(static_cast<nbt::tag_type>(t))->get_type(), static_cast<nbt::tag_type>(t));
    }
    EXPECT_THROW(nbt::tag::create(nbt::tag_type::End), std::invalid_argument);
    EXPECT_THROW(nbt::tag::create(nbt::tag_type::Null), std::invalid_argument);
}

}  // namespace
