// The table of resolved (name, data) pairs: pairs that share the hashed parts
// of their texts stay apart, every data kind is its own key, and nothing is
// kept past the limit.
#include <gtest/gtest.h>

#include <string>

#include "formats/community/resolved_block_pairs.hpp"

namespace korvel {
namespace {

MsgpackScalar integer(std::int64_t value) { return MsgpackScalar{MsgpackScalar::Kind::integer, value, {}}; }
MsgpackScalar text(std::string value) { return MsgpackScalar{MsgpackScalar::Kind::string, 0, std::move(value)}; }

TEST(ResolvedBlockPairs, PairsAreKeptApartByEveryByteAndKind) {
    ResolvedBlockPairs pairs(100);
    // Same length, same first and last eight bytes: only the middle differs.
    const std::string a = "minecraft:stone_AAAA_slab";
    const std::string b = "minecraft:stone_BBBB_slab";
    pairs.keep(a, integer(1), 10);
    pairs.keep(b, integer(1), 11);
    pairs.keep(a, integer(2), 12);
    pairs.keep(a, text("1"), 13);
    pairs.keep(a, text("[facing=\"north\"]"), 14);
    pairs.keep(a, text("[facing=\"south\"]"), 15);
    pairs.keep(a, MsgpackScalar{}, 16);
    pairs.keep("", MsgpackScalar{}, 17);
    EXPECT_EQ(pairs.find(a, integer(1)), 10u);
    EXPECT_EQ(pairs.find(b, integer(1)), 11u);
    EXPECT_EQ(pairs.find(a, integer(2)), 12u);
    EXPECT_EQ(pairs.find(a, text("1")), 13u);
    EXPECT_EQ(pairs.find(a, text("[facing=\"north\"]")), 14u);
    EXPECT_EQ(pairs.find(a, text("[facing=\"south\"]")), 15u);
    EXPECT_EQ(pairs.find(a, MsgpackScalar{}), 16u);
    EXPECT_EQ(pairs.find("", MsgpackScalar{}), 17u);
    EXPECT_EQ(pairs.find(b, integer(2)), std::nullopt);
    EXPECT_EQ(pairs.find("minecraft:stone", integer(1)), std::nullopt);
    // A pair kept again keeps its first id.
    pairs.keep(a, integer(1), 99);
    EXPECT_EQ(pairs.find(a, integer(1)), 10u);
    EXPECT_EQ(pairs.size(), 8u);
}

TEST(ResolvedBlockPairs, GrowsAndStopsKeepingAtTheLimit) {
    ResolvedBlockPairs pairs(5000);
    for (int i = 0; i < 6000; ++i) pairs.keep("minecraft:block", integer(i), static_cast<std::uint32_t>(i));
    EXPECT_EQ(pairs.size(), 5000u);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(pairs.find("minecraft:block", integer(i)), static_cast<std::uint32_t>(i));
    EXPECT_EQ(pairs.find("minecraft:block", integer(5000)), std::nullopt);
}

}  // namespace
}  // namespace korvel
