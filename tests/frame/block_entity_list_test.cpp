// The readers' store of block entities in the order met: what each entity
// costs, a later one at a cell in the earlier's place, and refusals that
// leave the list as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/block_entity_list.hpp"
#include "core/map_entry_bytes.hpp"
#include "platform/default_memory_budget.hpp"

namespace korvel::block_entity_list_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An entity's node in the position index, and the heap blocks of its bytes and of `slots` list slots.
constexpr std::uint64_t kNode = kTreeNodeBytes<BlockPos, std::size_t>;
std::uint64_t bytes_block(std::size_t count) { return nbt::allocation_bytes(count); }
std::uint64_t slots_block(std::size_t slots) { return nbt::allocation_bytes(slots * sizeof(BlockEntity)); }

Bytes bytes_of(std::size_t count, std::uint8_t value = 1) { return Bytes(count, value); }

std::string refusal(std::uint64_t limit) {
    return "test entities exceed soft_memory_budget (" + std::to_string(limit) + " bytes)";
}

TEST(BlockEntityList, EachEntityCountsItsNodeSlotAndBytes) {
    KeptBytes kept("test entities");
    BlockEntityList list(kept);
    struct Step {
        std::size_t bytes;
        std::size_t slots;  // the list's capacity after the step
    };
    const std::vector<Step> steps = {{1, 1}, {40, 2}, {100, 4}, {24, 4}, {7, 8}};
    std::uint64_t entities = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        list.set(BlockPos{static_cast<std::int32_t>(i), 0, 0}, bytes_of(steps[i].bytes));
        entities += kNode + bytes_block(steps[i].bytes);
        EXPECT_EQ(kept.held(), entities + slots_block(steps[i].slots));
    }
    // Handed back, the list no longer needs its index.
    const std::vector<BlockEntity> taken = list.take();
    EXPECT_EQ(taken.size(), steps.size());
    EXPECT_EQ(kept.held(), entities - steps.size() * kNode + slots_block(8));
    EXPECT_EQ(list.size(), 0u);
}

// Growing, the list holds its old block and the new one at once; the limit
// must admit both, and a refusal leaves the list and the count as they were.
TEST(BlockEntityList, GrowingNeedsRoomForBothBlocks) {
    KeptBytes kept("test entities");
    BlockEntityList list(kept);
    list.set(BlockPos{0, 0, 0}, bytes_of(10));
    list.set(BlockPos{1, 0, 0}, bytes_of(10));
    const std::uint64_t before = kept.held();
    const std::uint64_t needed = before + kNode + bytes_block(10) + slots_block(4);
    kept.set_limit(needed - 1);
    try {
        list.set(BlockPos{2, 0, 0}, bytes_of(10));
        FAIL() << "grew past the limit";
    } catch (const std::length_error& error) {
        EXPECT_EQ(error.what(), refusal(needed - 1));
    }
    EXPECT_EQ(kept.held(), before);
    EXPECT_EQ(list.size(), 2u);
    kept.set_limit(needed);
    list.set(BlockPos{2, 0, 0}, bytes_of(10));
    EXPECT_EQ(kept.held(), needed - slots_block(2));
    EXPECT_EQ(list.take().size(), 3u);
}

// A later entity at a cell takes the earlier's place and counts only its
// bytes' difference; one refused keeps the earlier.
TEST(BlockEntityList, LaterEntityAtACellReplacesTheEarlier) {
    KeptBytes kept("test entities");
    BlockEntityList list(kept);
    list.set(BlockPos{5, 0, 0}, bytes_of(10, 1));
    list.set(BlockPos{6, 0, 0}, bytes_of(10, 2));
    list.set(BlockPos{5, 0, 0}, bytes_of(100, 3));
    const std::uint64_t held = 2 * kNode + bytes_block(10) + bytes_block(100) + slots_block(2);
    EXPECT_EQ(kept.held(), held);
    kept.set_limit(held);
    try {
        list.set(BlockPos{6, 0, 0}, bytes_of(200, 4));
        FAIL() << "replaced past the limit";
    } catch (const std::length_error& error) {
        EXPECT_EQ(error.what(), refusal(held));
    }
    EXPECT_EQ(kept.held(), held);
    const std::vector<BlockEntity> taken = list.take();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].position, (BlockPos{5, 0, 0}));
    EXPECT_EQ(taken[0].nbt, bytes_of(100, 3));
    EXPECT_EQ(taken[1].position, (BlockPos{6, 0, 0}));
    EXPECT_EQ(taken[1].nbt, bytes_of(10, 2));
}

// No count of its own bounds the list: past a million entities fit the
// default budget.
TEST(BlockEntityList, OnlyTheBudgetBoundsTheCount) {
    KeptBytes kept("test entities");
    kept.set_limit(kDefaultSoftMemoryBudget);
    BlockEntityList list(kept);
    constexpr std::int32_t kEntities = 1'000'001;
    for (std::int32_t i = 0; i < kEntities; ++i) list.set(BlockPos{i % 1000, i / 1000, 0}, bytes_of(8));
    EXPECT_EQ(list.size(), std::size_t{kEntities});
    EXPECT_EQ(kept.held(), kEntities * (kNode + bytes_block(8)) + slots_block(std::size_t{1} << 20));
}

}  // namespace
}  // namespace korvel::block_entity_list_test
