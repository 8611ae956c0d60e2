/*
 * Files block states under 32-bit identifiers in a compact store and checks that each comes back
 * equal in name, properties, property types and version. The tests separate three ways in: assign
 * replaces what is there, while try_assign and try_copy refuse an identifier already taken. A copy
 * is independent of its source afterwards. The last test files thousands of identifiers out of
 * order, up to the largest 32-bit value, to show that neither order nor distance matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/compact_state_store.hpp"

namespace korvel {
namespace {

using Type = BlockStatePropertyType;

// Uses five property types, with a long value that does not fit in 32 bits, so a lost type or a
// narrowed number shows up as inequality. Callers vary just the facing and the version.
BlockState door(std::string facing, std::int32_t version) {
    return BlockState{"minecraft:wooden_door",
                      {{"direction", Type::int_value, "3"},
                       {"door_hinge_bit", Type::byte_value, "1"},
                       {"facing", Type::string_value, std::move(facing)},
                       {"age", Type::long_value, "-9000000000"},
                       {"count", Type::short_value, "0"}},
                      version};
}

TEST(CompactStateStore, GivesBackWhatWasFiled) {
    CompactStateStore store;
    // The identifiers are sparse, and one is above the signed 32-bit range. The state whose name,
    // key and value are empty must still be found, since empty texts are not the same as nothing
    // filed.
    const std::vector<std::pair<std::uint32_t, BlockState>> cases = {
        {0, BlockState{"minecraft:air", {}, 0}},
        {7, door("north", 18168865)},
        {8, door("south", -1)},  // shares every text but one with the door before it
        {4000000000u, BlockState{"", {{"", Type::string_value, ""}}, 1}},
        {12, BlockState{"minecraft:stone", {{"stone_type", Type::string_value, "granite"}}, 17959425}},
    };
    // Everything is filed before anything is read, so a later state that damaged an earlier one
    // would be noticed.
    for (const auto& [id, state] : cases) store.assign(id, state);
    EXPECT_EQ(store.size(), cases.size());
    for (const auto& [id, state] : cases) {
        ASSERT_TRUE(store.contains(id)) << id;
        EXPECT_EQ(store.find(id), state) << id;
    }
    EXPECT_FALSE(store.find(9));
    EXPECT_FALSE(store.contains(9));
}

TEST(CompactStateStore, AssignReplacesTryAssignAndCopyKeep) {
    CompactStateStore store;
    store.assign(1, door("north", 1));
    store.assign(1, door("east", 2));
    EXPECT_EQ(store.find(1), door("east", 2));

    // A refused try_assign reports false and leaves the state from version 2 in place.
    EXPECT_FALSE(store.try_assign(1, door("west", 3)));
    EXPECT_EQ(store.find(1), door("east", 2));
    EXPECT_TRUE(store.try_assign(2, door("west", 3)));
    EXPECT_EQ(store.find(2), door("west", 3));

    EXPECT_TRUE(store.try_copy(5, 1));
    EXPECT_EQ(store.find(5), door("east", 2));
    EXPECT_FALSE(store.try_copy(5, 2));  // taken
    EXPECT_EQ(store.find(5), door("east", 2));
    EXPECT_FALSE(store.try_copy(6, 99));  // nothing to copy
    EXPECT_FALSE(store.contains(6));
    store.assign(1, door("up", 4));  // the copy keeps what it was given
    EXPECT_EQ(store.find(5), door("east", 2));

    // Clearing forgets the identifiers as well as the states, and identifier 1 can then be filed
    // afresh.
    store.clear();
    EXPECT_EQ(store.size(), 0u);
    EXPECT_FALSE(store.find(1));
    store.assign(1, door("down", 5));
    EXPECT_EQ(store.find(1), door("down", 5));
}

// Identifiers filed before the count reaches them, far beyond it, and filed
// again later, in an order that mixes all of them.
TEST(CompactStateStore, IdentifiersInAnyOrderAndRange) {
    CompactStateStore store;
    std::vector<std::uint32_t> ids;
    // 7919 shares no factor with 12000, so the products visit every identifier from 0 to 11999
    // once, in a scattered order: 0, 7919, 3838 and so on.
    for (std::uint32_t id = 0; id < 12000; ++id) ids.push_back((id * 7919u) % 12000u);
    for (std::uint32_t far : {20000u, 65535u, 1u << 20, 0xfffffffeu, 0xffffffffu}) ids.push_back(far);
    // Names repeat every 97 identifiers and values every 5, so many states share their texts,
    // while the version still tells one identifier's state from another's.
    const auto state_of = [](std::uint32_t id) {
        return BlockState{"minecraft:b" + std::to_string(id % 97),
                          {{"p", Type::int_value, std::to_string(id % 5)}},
                          static_cast<std::int32_t>(id)};
    };
    for (std::uint32_t id : ids) EXPECT_TRUE(store.try_assign(id, state_of(id))) << id;
    EXPECT_EQ(store.size(), ids.size());
    for (std::uint32_t id : ids) store.assign(id, state_of(id + 1));  // replaced in place
    EXPECT_EQ(store.size(), ids.size());
    // Mismatches are summed so that a broken store gives one failure instead of thousands.
    std::size_t wrong = 0;
    for (std::uint32_t id : ids) wrong += store.find(id) != state_of(id + 1);
    EXPECT_EQ(wrong, 0u);
    EXPECT_FALSE(store.find(12000));
    EXPECT_TRUE(store.try_copy(12000, 0xffffffffu));
    EXPECT_EQ(store.find(12000), state_of(0));  // 0xffffffff + 1 wraps
}

}  // namespace
}  // namespace korvel
