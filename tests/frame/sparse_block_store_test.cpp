/*
 * Checks how blocks, second-layer blocks and block entities put into a SparseBlockStore come out
 * as chunks, and how ChunkIndex groups records by chunk. The store tests fill cells in stored
 * coordinates, some shift them with set_offset, and materialize or chunk_block_entities then reads
 * them back with the offset added and heights lowered by 64, so stored height 0 lands at the
 * bottom of subchunk -4. Stored positions are tested against base_size, while set_offset
 * recomputes size. The random test compares the store with reference_materialize, a second
 * implementation of the placement rules, so a change to those rules has to be made in both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/chunk_index.hpp"
#include "core/sparse_block_store.hpp"
#include "blocks/runtime_registry.hpp"

namespace korvel {
namespace {

// Nonzero, so that the tests can tell a layer filled with air from one left at zero, which is what
// layer 1 holds when it was not asked for.
constexpr std::uint32_t kAir = 1;
constexpr std::uint32_t kStone = 7;
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// Both sizes start equal because the offset is still zero. base_size must be set as well as size:
// with an empty base extent no chunk would cover an in-range column and nothing would be placed.
SparseBlockStore store_of(Size base) {
    SparseBlockStore store(kAir);
    store.base_size = base;
    store.size = base;
    return store;
}

// Uses EXPECT_TRUE because the bare return inside ASSERT_TRUE does not compile in a function that
// returns a value. A failed result is therefore reported and its value still handed back, so a
// later at() on it can throw. The move is needed to avoid copying the map, since a member of a
// local is not moved out implicitly.
ChunkDataMap materialize(const SparseBlockStore& store, std::vector<ChunkPos> positions, bool second = true) {
    auto result = store.materialize(positions, second);
    EXPECT_TRUE(result.ok) << result.error;
    return std::move(result.value);
}

// Counts the non-air entries of layer 0 over a whole column.
std::size_t placed_blocks(const ChunkData& chunk) {
    std::size_t count = 0;
    for (const auto& [key, sub] : chunk.subchunks) {
        // The comparison binds tighter than the addition, so an id adds 0 or 1. Subchunks missing
        // from the map add nothing, but a layer left at zero would count in full, as 0 is not
        // kAir.
        for (std::uint32_t id : sub.layers[0]) count += id != kAir;
    }
    return count;
}

TEST(SparseBlockStore, MaterialisesInTheChunkFrame) {
    auto store = store_of(Size{20, 3, 20});
    store.set_block(BlockPos{17, 2, 5}, kStone);
    auto chunks = materialize(store, {{1, 0}});
    const ChunkData& chunk = chunks.at(ChunkPos{1, 0});
    EXPECT_FALSE(chunk.native_layout);
    ASSERT_EQ(chunk.subchunks.size(), 1u);
    const auto& layer = chunk.subchunks.at(-4).layers[0];
    // Stored x 17 is column 1 of chunk 1, so the cell is y * 256 + z * 16 + x = 2 * 256 + 5 * 16 +
    // 1 = 593. Checking the whole layer also proves that no other cell was touched.
    for (std::size_t i = 0; i < layer.size(); ++i) EXPECT_EQ(layer[i], i == 593 ? kStone : kAir) << i;
}

TEST(SparseBlockStore, NonAirCountFollowsReplacements) {
    auto store = store_of(Size{4, 4, 4});
    store.set_block(BlockPos{1, 1, 1}, kStone);
    // Setting the same cell again must not count twice; the counter moves only when a cell changes
    // between air and non-air. The air set at (2, 2, 2) below therefore must not take it below
    // zero, which would wrap an unsigned count.
    store.set_block(BlockPos{1, 1, 1}, kStone);
    EXPECT_EQ(store.non_air_count(), 1u);
    store.set_block(BlockPos{1, 1, 1}, kAir);
    EXPECT_EQ(store.non_air_count(), 0u);
    store.set_block(BlockPos{2, 2, 2}, kAir);
    EXPECT_EQ(store.non_air_count(), 0u);
}

TEST(SparseBlockStore, OffsetMovesBlocksBetweenChunksAndSubchunks) {
    auto store = store_of(Size{16, 1, 16});
    for (int x = 0; x < 16; ++x) store.set_block(BlockPos{x, 0, 3}, kStone);
    ASSERT_TRUE(store.set_offset(BlockPos{16, 0, 0}).ok);
    // The size grows by the offset: 16 + 16 = 32 on x, with the other axes unchanged. The row at
    // stored x 0 to 15 now sits at 16 to 31, which leaves chunk 0 present but empty.
    EXPECT_EQ(store.size, (Size{32, 1, 16}));
    auto chunks = materialize(store, {{0, 0}, {1, 0}});
    EXPECT_TRUE(chunks.at(ChunkPos{0, 0}).subchunks.empty());
    EXPECT_EQ(placed_blocks(chunks.at(ChunkPos{1, 0})), 16u);

    auto tall = store_of(Size{1, 1, 1});
    tall.set_block(BlockPos{0, 0, 0}, kStone);
    ASSERT_TRUE(tall.set_offset(BlockPos{0, 20, 0}).ok);
    auto lifted = materialize(tall, {{0, 0}});
    const auto& column = lifted.at(ChunkPos{0, 0});
    // Height 20 becomes 20 - 64 = -44, and floor division by 16 gives subchunk -3 with 4 left
    // over, hence the local height 4 in the next check.
    ASSERT_EQ(column.subchunks.count(-3), 1u);
    EXPECT_EQ(column.subchunks.at(-3).layers[0][frame_layer_index(0, 4, 0)], kStone);
}

TEST(SparseBlockStore, NegativeOffsetsReachNegativeChunks) {
    auto store = store_of(Size{10, 4, 10});
    store.set_block(BlockPos{0, 0, 0}, kStone);
    ASSERT_TRUE(store.set_offset(BlockPos{-3, 0, 5}).ok);
    // A negative offset also enlarges the extent by its magnitude: 10 + 3 = 13 on x and 10 + 5 =
    // 15 on z. Stored x 0 moves to -3, which floors to chunk -1, column 13; truncating division
    // would wrongly give chunk 0.
    EXPECT_EQ(store.size, (Size{13, 4, 15}));
    auto chunks = materialize(store, {{-1, 0}});
    EXPECT_EQ(chunks.at(ChunkPos{-1, 0}).subchunks.at(-4).layers[0][frame_layer_index(13, 0, 5)], kStone);
}

TEST(SparseBlockStore, KeepsOutOfRangeBlocksOnlyWhenAsked) {
    auto store = store_of(Size{20, 3, 20});
    store.keep_out_of_range = true;
    // Both blocks lie past the extent of 20. Chunk 1 spans x 16 to 31 and so covers in-range
    // columns 16 to 19, which lets the block at 25 through as column 9; chunk 2 starts at 32 and
    // covers none, so the block at 40 is left out.
    store.set_block(BlockPos{25, 1, 1}, kStone);
    store.set_block(BlockPos{40, 1, 1}, kStone);
    auto chunks = materialize(store, {{1, 0}, {2, 0}});
    EXPECT_EQ(chunks.at(ChunkPos{1, 0}).subchunks.at(-4).layers[0][frame_layer_index(9, 1, 1)], kStone);
    EXPECT_TRUE(chunks.at(ChunkPos{2, 0}).subchunks.empty());  // covers no in-range column

    auto plain = store_of(Size{20, 3, 20});
    // Without the flag an out-of-range block is still stored and counted; it is left out only when
    // chunks are made. That is why the count is 1 while both chunks stay empty.
    plain.set_block(BlockPos{-1, 0, 0}, kStone);
    EXPECT_EQ(plain.non_air_count(), 1u);
    auto none = materialize(plain, {{-1, 0}, {0, 0}});
    for (const auto& [pos, chunk] : none) EXPECT_TRUE(chunk.subchunks.empty());
}

TEST(SparseBlockStore, SecondLayerFilledOnlyOnRequest) {
    auto store = store_of(Size{2, 2, 2});
    store.set_block(BlockPos{0, 0, 0}, kStone);
    // With the second layer not requested, layer 1 must stay 0 and not become air, so a caller can
    // tell that it was never filled.
    auto primary = materialize(store, {{0, 0}}, false);
    for (std::uint32_t id : primary.at(ChunkPos{0, 0}).subchunks.at(-4).layers[1]) ASSERT_EQ(id, 0u);
    auto full = materialize(store, {{0, 0}}, true);
    for (std::uint32_t id : full.at(ChunkPos{0, 0}).subchunks.at(-4).layers[1]) ASSERT_EQ(id, kAir);
}

// Water under a waterlogged block: placed with both layers only, erased by
// air or by a later block in the cell, never kept outside the extent.
TEST(SparseBlockStore, SecondLayerBlocksFollowTheirCells) {
    constexpr std::uint32_t kWater = 9;
    auto store = store_of(Size{4, 2, 4});
    for (const std::int32_t x : {0, 1, 2, 3}) {
        store.set_block(BlockPos{x, 1, 2}, kStone);
        store.set_second_layer_block(BlockPos{x, 1, 2}, kWater);
    }
    // Of the four water cells, x = 1 loses its water to the block set again here and x = 2 to the
    // air set next. The water at x = 4 is outside the 4-wide extent and is refused, so x = 0 and x
    // = 3 make the count of 2.
    store.set_block(BlockPos{1, 1, 2}, kStone);
    store.set_second_layer_block(BlockPos{2, 1, 2}, kAir);
    store.set_second_layer_block(BlockPos{4, 1, 2}, kWater);
    EXPECT_EQ(store.second_layer_count(), 2u);
    const auto full = materialize(store, {{0, 0}}, true);
    const BlockLayer& second = full.at(ChunkPos{0, 0}).subchunks.at(-4).layers[1];
    const std::uint32_t expected[] = {kWater, kAir, kAir, kWater};
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(second[frame_layer_index(x, 1, 2)], expected[x]) << x;
    // Counting over the whole layer rules out water placed anywhere else, such as the refused cell
    // at x = 4.
    EXPECT_EQ(std::count(second.begin(), second.end(), kWater), 2);
    const auto primary = materialize(store, {{0, 0}}, false);
    for (std::uint32_t id : primary.at(ChunkPos{0, 0}).subchunks.at(-4).layers[1]) ASSERT_EQ(id, 0u);
}

TEST(SparseBlockStore, DeclaredHeightDoesNotDriveTheWork) {
    // A file that claims an enormous extent with a handful of blocks.
    auto store = store_of(Size{kIntMax, kIntMax, kIntMax});
    store.set_block(BlockPos{3, 0, 4}, kStone);
    store.set_block(BlockPos{3, 1'000'000'000, 20}, kStone);  // other chunk, same x slice
    store.set_block(BlockPos{3, kIntMax - 1, 5}, kStone);
    auto chunks = materialize(store, {{0, 0}, {0, 1}, {5, 5}});
    // Only the lowest and the highest block share this chunk, so two subchunks must exist with
    // nothing made for the heights between them. Work that followed the declared height would have
    // to step through over a hundred million subchunks.
    const auto& first = chunks.at(ChunkPos{0, 0});
    EXPECT_EQ(first.subchunks.size(), 2u);
    EXPECT_EQ(placed_blocks(first), 2u);
    const std::int32_t top_key = static_cast<std::int32_t>(floor_div16(std::int64_t{kIntMax} - 1 - kWorldFloorOffset));
    EXPECT_EQ(
        first.subchunks.at(top_key).layers[0][frame_layer_index(3, floor_mod16(kIntMax - 1 - kWorldFloorOffset), 5)],
        kStone);
    EXPECT_EQ(placed_blocks(chunks.at(ChunkPos{0, 1})), 1u);
    // A requested chunk inside the extent but without blocks still gets an entry, with no
    // subchunks in it.
    EXPECT_TRUE(chunks.at(ChunkPos{5, 5}).subchunks.empty());
}

TEST(SparseBlockStore, OffsetSumsDoNotWrap) {
    auto store = store_of(Size{kIntMax, 1, 1});
    store.set_block(BlockPos{kIntMax - 1, 0, 0}, kStone);
    // The new size would be twice kIntMax, so the call reports an error and leaves size.x capped
    // at kIntMax. The offset is applied all the same, as the block found at the shifted chunk
    // below shows.
    auto capped = store.set_offset(BlockPos{kIntMax, 0, 0});
    EXPECT_FALSE(capped.ok);
    EXPECT_EQ(capped.error, "稀疏方块 set_offset 尺寸超出 int32 范围");
    EXPECT_EQ(store.size.x, kIntMax);
    // The block lands beyond the int32 range of blocks but its chunk still fits.
    const std::int32_t cx = static_cast<std::int32_t>(floor_div16(std::int64_t{kIntMax} - 1 + kIntMax));
    // The sum 2 * 2147483647 - 1 = 4294967293 only exists in 64 bits; divided by 16 it gives chunk
    // 268435455, which fits an int32 again.
    auto chunks = materialize(store, {{cx, 0}});
    EXPECT_EQ(placed_blocks(chunks.at(ChunkPos{cx, 0})), 1u);

    auto lowest = store_of(Size{1, 1, 1});
    // The magnitude of the smallest int32 is 2147483648, one more than an int32 holds, so negating
    // it in 32 bits would overflow before the size is even added.
    ASSERT_FALSE(lowest.set_offset(BlockPos{std::numeric_limits<std::int32_t>::min(), 0, 0}).ok);
    EXPECT_EQ(lowest.size.x, kIntMax);
}

TEST(SparseBlockStore, BlockEntitiesInChunkFrame) {
    auto store = store_of(Size{40, 10, 40});
    store.set_block_entity(BlockPos{31, 5, 0}, {1, 2, 3});
    store.set_block_entity(BlockPos{17, 0, 35}, {4});
    // Applied after the entities are stored, so they must move on reading. x 31 + 1 = 32 is column
    // 0 of chunk 2 with height 5 - 64 = -59; (17, 0, 35) becomes x 18 and z 35, which is column 2,
    // row 3 of chunk (1, 2).
    ASSERT_TRUE(store.set_offset(BlockPos{1, 0, 0}).ok);
    auto result = store.chunk_block_entities(std::vector<ChunkPos>{{2, 0}, {1, 2}, {7, 7}});
    ASSERT_TRUE(result.ok);
    ASSERT_EQ(result.value.at(ChunkPos{2, 0}).size(), 1u);
    EXPECT_EQ(result.value.at(ChunkPos{2, 0})[0].position, (BlockPos{0, -59, 0}));
    EXPECT_EQ(result.value.at(ChunkPos{2, 0})[0].nbt, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(result.value.at(ChunkPos{1, 2})[0].position, (BlockPos{2, -64, 3}));
    EXPECT_TRUE(result.value.at(ChunkPos{7, 7}).empty());

    // Empty bytes remove the entity at a cell, so an entity without data cannot be stored.
    store.set_block_entity(BlockPos{31, 5, 0}, {});
    store.set_block_entity(BlockPos{0, 0, 0}, {});  // nothing there: no effect
    EXPECT_EQ(store.block_entities().size(), 1u);
}

TEST(SparseBlockStore, BlockEntityHeightBeyondInt32Fails) {
    auto store = store_of(Size{1, kIntMax, 1});
    store.set_block_entity(BlockPos{0, kIntMax - 1, 0}, {1});
    // As with blocks, the refused size does not undo the offset. The entity then sits at height
    // 4294967293 - 64, too high for its int32 position, and that one entity fails the whole
    // request.
    ASSERT_TRUE(store.set_offset(BlockPos{0, kIntMax, 0}).ok == false);
    auto result = store.chunk_block_entities(std::vector<ChunkPos>{{0, 0}});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "稀疏方块实体坐标超出 int32 范围");
}

TEST(SparseBlockStore, ClearResetsEverything) {
    auto store = store_of(Size{4, 4, 4});
    store.keep_out_of_range = true;
    store.set_block(BlockPos{9, 0, 0}, kStone);
    store.set_block_entity(BlockPos{1, 1, 1}, {1});
    // Gives size, offset and the flag values other than their defaults, so the checks after
    // clear() cannot pass by accident.
    ASSERT_TRUE(store.set_offset(BlockPos{1, 1, 1}).ok);
    store.clear();
    EXPECT_EQ(store.size, Size{});
    EXPECT_EQ(store.base_size, Size{});
    EXPECT_EQ(store.offset(), BlockPos{});
    EXPECT_EQ(store.non_air_count(), 0u);
    EXPECT_FALSE(store.keep_out_of_range);
    std::size_t blocks = 0;
    store.for_each_block([&](const BlockPos&, std::uint32_t) { ++blocks; });
    EXPECT_EQ(blocks, 0u);
    EXPECT_EQ(store.kept_bytes(), 0u);
    EXPECT_TRUE(store.block_entities().empty());
}

TEST(SparseBlockStore, DuplicatePositionsGiveOneEntry) {
    auto store = store_of(Size{16, 16, 16});
    // The result is keyed by position, so its size may be smaller than the number of positions
    // asked for.
    auto chunks = materialize(store, {{0, 0}, {0, 0}});
    EXPECT_EQ(chunks.size(), 1u);
}

// Places every block set (the last one set at each cell) by the plain rule,
// block by block, as a reference.
ChunkDataMap reference_materialize(const SparseBlockStore& store, const SparseBlockStore::BlockMap& blocks,
                                   const std::vector<ChunkPos>& positions) {
    ChunkDataMap chunks;
    // Creates the entries first, so requested chunks that receive no block still appear, and the
    // lookup below can skip chunks nobody asked for.
    for (const auto& pos : positions) chunks.try_emplace(pos);
    const BlockPos off = store.offset();
    for (const auto& [stored, id] : blocks) {
        // The range test uses stored coordinates and base_size, before the offset is added; using
        // size here would accept cells that only the offset made room for.
        const bool in_range = stored.x >= 0 && stored.x < store.base_size.x && stored.y >= 0 &&
                              stored.y < store.base_size.y && stored.z >= 0 && stored.z < store.base_size.z;
        if (!in_range && !store.keep_out_of_range) continue;
        // Widened before adding, since a position and an offset near the int32 limits overflow
        // when summed in 32 bits.
        const std::int64_t px = std::int64_t{stored.x} + off.x, py = std::int64_t{stored.y} + off.y,
                           pz = std::int64_t{stored.z} + off.z;
        const ChunkPos chunk{static_cast<std::int32_t>(floor_div16(px)), static_cast<std::int32_t>(floor_div16(pz))};
        auto found = chunks.find(chunk);
        if (found == chunks.end()) continue;
        // A chunk that covers no in-range column takes nothing, not even kept blocks.
        const auto covers = [](std::int64_t c, std::int32_t o, std::int32_t b) {
            // Subtracting the offset turns the chunk's 16 columns into stored coordinates, which
            // must overlap 0 to b - 1. With o = 0 and b = 20, chunk 1 gives 16 <= 19 and is
            // covered, while chunk 2 gives 32 <= 19 and is not.
            return std::max<std::int64_t>(0, 16 * c - o) <= std::min<std::int64_t>(16 * c - o + 15, b - 1);
        };
        if (!covers(chunk.x, off.x, store.base_size.x) || !covers(chunk.z, off.z, store.base_size.z)) continue;
        const auto key = static_cast<std::int32_t>(floor_div16(py - kWorldFloorOffset));
        auto [it, inserted] = found->second.subchunks.try_emplace(key);
        // A subchunk is filled only when new; doing it for each block would wipe those placed
        // earlier. Layer 1 gets air too, because the actual result is requested with its second
        // layer.
        if (inserted) {
            it->second.layers[0].fill(kAir);
            it->second.layers[1].fill(kAir);
        }
        it->second.layers[0][frame_layer_index(static_cast<std::uint32_t>(floor_mod16(px)),
                                               static_cast<std::uint32_t>(floor_mod16(py - kWorldFloorOffset)),
                                               static_cast<std::uint32_t>(floor_mod16(pz)))] = id;
    }
    return chunks;
}

// Blocks and entities set again at a cell cost nothing more; new cells count
// until the budget, and what is erased or cleared is given back.
TEST(SparseBlockStore, KeptBytesStayWithinTheBudget) {
    SparseBlockStore store = store_of({16, 16, 16});
    store.set_block({0, 0, 0}, kStone);
    store.set_block_entity({0, 0, 0}, std::vector<std::uint8_t>(10, 1));
    const std::uint64_t one_cell = store.kept_bytes();
    for (int i = 0; i < 1000; ++i) {
        store.set_block({0, 0, 0}, kStone);
        store.set_block_entity({0, 0, 0}, std::vector<std::uint8_t>(10, 1));
    }
    EXPECT_EQ(store.kept_bytes(), one_cell);
    store.set_block({1, 0, 0}, kStone);
    // The second-layer block takes memory but is not part of non_air_count, which stays at the two
    // primary blocks.
    store.set_second_layer_block({1, 0, 0}, kStone);
    EXPECT_EQ(store.non_air_count(), 2u);
    const std::uint64_t budget = store.kept_bytes() + 64 * 1024;
    store.set_memory_budget(budget);
    try {
        // A block in each of a few hundred sections takes more than 64 KiB.
        for (std::int32_t x = 16; x < 16 * 1000; x += 16) store.set_block({x, 0, 0}, kStone);
        FAIL() << "stored past the budget";
    } catch (const std::length_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "stored blocks exceed soft_memory_budget (" + std::to_string(budget) + " bytes)");
    }
    // The refused block must not have been added to the total before the exception.
    EXPECT_LE(store.kept_bytes(), budget);
    store.clear();
    EXPECT_EQ(store.kept_bytes(), 0u);
    store.set_block({2, 0, 0}, kStone);
    store.set_block_entity({2, 0, 0}, std::vector<std::uint8_t>(10, 1));
    store.set_block_entity({2, 0, 0}, {});
    store.set_block_entity({3, 0, 0}, std::vector<std::uint8_t>(10, 1));
    EXPECT_EQ(store.block_entities().size(), 1u);
}

// An entity costs what the heap gives it: its map node (links, position and
// vector) and its bytes' block, not its bytes and a guessed figure.
TEST(SparseBlockStore, BlockEntitiesCountTheirNodeAndStorage) {
    SparseBlockStore store = store_of({16, 16, 16});
    const std::uint64_t empty = store.kept_bytes();
    constexpr std::size_t kBytes = 10;
    store.set_block_entity({0, 0, 0}, std::vector<std::uint8_t>(kBytes, 1));
    const std::uint64_t one = store.kept_bytes() - empty;
    constexpr std::uint64_t kNodeAtLeast = 3 * sizeof(void*) + sizeof(BlockPos) + sizeof(std::vector<std::uint8_t>);
    EXPECT_GE(one, kNodeAtLeast + kBytes);
    EXPECT_GT(one, kBytes + 64);
    // Room for exactly 99 more entities of the same cost, so with the one already stored the
    // hundredth fits and the next must throw. A cost that varied between equal entities would
    // break this.
    store.set_memory_budget(store.kept_bytes() + 99 * one);
    for (std::int32_t x = 1; x < 100; ++x) store.set_block_entity({x, 0, 0}, std::vector<std::uint8_t>(kBytes, 1));
    EXPECT_THROW(store.set_block_entity({100, 0, 0}, std::vector<std::uint8_t>(kBytes, 1)), std::length_error);
    EXPECT_EQ(store.block_entities().size(), 100u);
}

// Cells name their block by a 16-bit slot: the 65,536th distinct block is
// refused, while blocks already named can still be set anywhere.
TEST(SparseBlockStore, RefusesMoreDistinctBlocksThanSlots) {
    SparseBlockStore store = store_of({256, 256, 256});
    constexpr std::uint32_t kSlots = 65535;
    for (std::uint32_t i = 0; i < kSlots; ++i) {
        // Lays the ids 100 to 65634 along x and y, 256 to a row, so no cell is reused and none of
        // these blocks replaces another.
        store.set_block(BlockPos{static_cast<std::int32_t>(i % 256), static_cast<std::int32_t>(i / 256), 0}, 100 + i);
    }
    store.set_block(BlockPos{0, 0, 5}, 100);
    try {
        store.set_block(BlockPos{1, 0, 5}, 100 + kSlots);
        FAIL() << "a 65,536th distinct block was stored";
    } catch (const std::length_error& error) {
        EXPECT_STREQ(error.what(), "stored blocks exceed 65535 distinct block states");
    }
    // The 65,535 distinct blocks plus the repeated id 100 at z = 5; the refused block is not
    // counted.
    EXPECT_EQ(store.non_air_count(), kSlots + 1);
}

TEST(SparseBlockStore, MatchesBlockByBlockReferenceOnRandomStores) {
    // A fixed seed makes a failing round repeat exactly. It must be nonzero, since the xorshift
    // steps below would turn zero into zero forever.
    std::uint64_t seed = 0x9e3779b97f4a7c15ull;
    const auto next = [&seed](std::int32_t bound) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return static_cast<std::int32_t>(seed % static_cast<std::uint64_t>(bound));
    };
    for (int round = 0; round < 40; ++round) {
        auto store = store_of(Size{1 + next(40), 1 + next(40), 1 + next(40)});
        store.keep_out_of_range = round % 2 == 0;
        SparseBlockStore::BlockMap set;
        // Every fourth round fills sections densely, past the list form.
        const int count = round % 4 == 3 ? 60000 : 300;
        for (int i = 0; i < count; ++i) {
            // Coordinates run from -10 to 49 while the extent is at most 40 on an axis, so cells
            // fall on both sides of it. Braces evaluate the three draws from left to right, which
            // keeps the sequence the same everywhere.
            const BlockPos pos{next(60) - 10, next(60) - 10, next(60) - 10};
            // Ids 2 to 6 never equal kAir, so every cell in the reference map must be listed by
            // the store.
            const auto id = 2 + static_cast<std::uint32_t>(next(5));
            store.set_block(pos, id);
            set[pos] = id;
        }
        std::size_t listed = 0;
        // Runs while the offset is still zero, so listed positions compare directly with the map's
        // keys. Cells outside the extent are listed too, whatever keep_out_of_range says.
        store.for_each_block([&](const BlockPos& pos, std::uint32_t id) {
            ++listed;
            EXPECT_EQ(set.at(pos), id);
        });
        EXPECT_EQ(listed, set.size());
        ASSERT_TRUE(store.set_offset(BlockPos{next(50) - 25, next(50) - 25, next(50) - 25}).ok);
        std::vector<ChunkPos> positions;
        // Cells from -10 to 49 moved by -25 to 24 end up between -35 and 73, that is in chunks -3
        // to 4, so this grid contains every place a block can reach.
        for (int cx = -4; cx <= 4; ++cx) {
            for (int cz = -4; cz <= 4; ++cz) positions.push_back(ChunkPos{cx, cz});
        }
        const auto expected = reference_materialize(store, set, positions);
        const auto actual = materialize(store, positions);
        ASSERT_EQ(actual.size(), expected.size());
        for (const auto& [pos, chunk] : expected) {
            const auto& got = actual.at(pos);
            // Equal counts together with the presence of each expected key prove that both sides
            // hold the same subchunks, with no extra empty one.
            ASSERT_EQ(got.subchunks.size(), chunk.subchunks.size()) << round << " " << pos.x << "," << pos.z;
            for (const auto& [key, sub] : chunk.subchunks) {
                ASSERT_TRUE(got.subchunks.count(key));
                ASSERT_EQ(got.subchunks.at(key).layers, sub.layers) << round;
            }
        }
    }
}

TEST(SparseBlockStore, TakesAirFromTheRegistry) {
    RuntimeRegistry registry;
    SparseBlockStore store(registry.air_runtime_id);
    EXPECT_EQ(store.air_runtime_id(), registry.air_runtime_id);
    store.base_size = store.size = Size{1, 1, 1};
    store.set_block(BlockPos{0, 0, 0}, registry.air_runtime_id);
    EXPECT_EQ(store.non_air_count(), 0u);
    auto chunks = store.materialize(std::vector<ChunkPos>{{0, 0}}, true);
    ASSERT_TRUE(chunks.ok);
    // The air block set above is not counted, yet its cell still produces subchunk -4; otherwise
    // at() would throw here.
    for (std::uint32_t id : chunks.value.at(ChunkPos{0, 0}).subchunks.at(-4).layers[1]) {
        ASSERT_EQ(id, registry.air_runtime_id);
    }
}

TEST(ChunkIndex, IndexesRecordsByChunkOnce) {
    ChunkIndex index;
    const std::vector<BlockRecord> records{{-1, 0, 0, 5}, {0, 0, 0, 5}, {15, 3, -1, 5}};
    ASSERT_TRUE(index.ensure_built(records, BlockPos{}));
    // The begin and end iterators come from two separate calls, so records_in has to return a view
    // of the same storage each time. The values are positions in the records vector, not the
    // records themselves.
    EXPECT_EQ(std::vector<std::uint32_t>(index.records_in(ChunkPos{-1, 0}).begin(), index.records_in(ChunkPos{-1, 0}).end()),
              std::vector<std::uint32_t>{0});
    EXPECT_EQ(index.records_in(ChunkPos{0, 0}).size(), 1u);
    EXPECT_EQ(index.records_in(ChunkPos{0, -1})[0], 2u);
    // Built indexes answer at once, even for other records.
    ASSERT_TRUE(index.ensure_built(std::vector<BlockRecord>{}, BlockPos{}));
    EXPECT_EQ(index.chunks().size(), 3u);
    index.clear();
    EXPECT_FALSE(index.built());
}

TEST(ChunkIndex, OffsetSumsDoNotWrap) {
    ChunkIndex index;
    const std::vector<BlockRecord> records{{kIntMax, 0, 0, 1}};
    ASSERT_TRUE(index.ensure_built(records, BlockPos{kIntMax, 0, 0}));
    // 2 * 2147483647 = 4294967294, which floors to chunk 268435455; a 32-bit sum would have
    // wrapped to -2 and chunk -1.
    const std::int32_t cx = static_cast<std::int32_t>(floor_div16(2 * std::int64_t{kIntMax}));
    EXPECT_EQ(index.records_in(ChunkPos{cx, 0}).size(), 1u);
}

}  // namespace
}  // namespace korvel
