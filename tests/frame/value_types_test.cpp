/*
 * Checks the arithmetic and the container behaviour of the basic value types, then the move and
 * forwarding rules of Result. The numeric tests concentrate on negative coordinates and on the
 * limits of 32-bit and 64-bit integers, where plain division or addition would give a wrong answer
 * or overflow. The remaining tests fix what stays behind in an object after a move and which entry
 * a map keeps.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/result.hpp"
#include "core/value_types.hpp"

namespace korvel {
namespace {

TEST(ValueTypes, ChunkCountsRoundUpAndTreatNonPositiveAsEmpty) {
    // An extent of 17 needs 2 chunks of 16. The largest extent, 2147483647, needs 134217728, and
    // adding 15 to it in 32 bits before dividing would overflow.
    const struct {
        std::int32_t extent;
        std::int32_t chunks;
    } cases[] = {{16, 1}, {17, 2}, {1, 1}, {0, 0}, {-5, 0}, {std::numeric_limits<std::int32_t>::max(), 134217728}};
    for (const auto& c : cases) {
        EXPECT_EQ(chunk_count_x(Size{c.extent, 1, 1}), c.chunks) << c.extent;
        EXPECT_EQ(chunk_count_z(Size{1, 1, c.extent}), c.chunks) << c.extent;
    }
}

TEST(ValueTypes, FloorDiv16RoundsTowardNegativeInfinity) {
    // C++ division truncates, so -17 / 16 is -1, while the floor is -2. The smallest 64-bit value
    // is an exact multiple of 16, so there both agree.
    const struct {
        std::int64_t v;
        std::int64_t q;
    } cases[] = {{-1, -1}, {-16, -1}, {-17, -2}, {15, 0}, {16, 1}, {0, 0},
                 {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min() / 16}};
    for (const auto& c : cases) EXPECT_EQ(floor_div16(c.v), c.q) << c.v;
    EXPECT_EQ(floor_mod16(-1), 15);
    EXPECT_EQ(floor_mod16(-16), 0);
}

TEST(ValueTypes, ChunkOfBlockUsesFloorSemantics) {
    EXPECT_EQ(chunk_pos_of_block(BlockPos{-1, 70, 16}), (ChunkPos{-1, 1}));
    EXPECT_EQ(chunk_pos_of_block(BlockPos{std::numeric_limits<std::int32_t>::min(), 0, 0}).x, -134217728);
}

TEST(ValueTypes, SaturatingVolume) {
    EXPECT_EQ(saturating_volume(Size{0, 5, 5}), 0);
    EXPECT_EQ(saturating_volume(Size{5, -1, 5}), 0);
    EXPECT_EQ(saturating_volume(Size{16, 16, 16}), 4096);
    // Cubed, this exceeds 64 bits and the result sticks at the maximum. Squared, it is
    // 4611686014132420609, which still fits and must come back exact.
    constexpr std::int32_t big = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(saturating_volume(Size{big, big, big}), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturating_volume(Size{big, big, 1}), std::int64_t{big} * big);
}

TEST(ValueTypes, ChunkPosHashPutsXHighAndZLow) {
    // The expected hash is 0x00000001ffffffff. A z of -1 that was sign-extended to 64 bits would
    // overwrite the half that belongs to x.
    const std::uint64_t a = ChunkPosHash{}(ChunkPos{1, -1});
    EXPECT_EQ(a >> 32, 1u);
    EXPECT_EQ(a & 0xffffffffu, 0xffffffffu);
    const std::uint64_t b = ChunkPosHash{}(ChunkPos{-1, 0});
    EXPECT_EQ(b >> 32, 0xffffffffu);
    EXPECT_EQ(b & 0xffffffffu, 0u);
}

TEST(ValueTypes, SubchunkKeysOfHeights) {
    // The key is floor(y / 16) - 4, so height 0 lies in subchunk -4, and height -1 in -5 at local
    // height 15.
    const struct {
        std::int64_t y;
        std::int64_t key;
        std::int64_t ly;
    } cases[] = {{0, -4, 0}, {15, -4, 15}, {16, -3, 0}, {-1, -5, 15}};
    for (const auto& c : cases) {
        EXPECT_EQ(subchunk_key_of_height(c.y), c.key) << c.y;
        EXPECT_EQ(floor_mod16(c.y), c.ly) << c.y;
    }
}

TEST(ValueTypes, LayerIndexOrders) {
    // For the arguments 1, 2, 3 the frame order is 2 * 256 + 3 * 16 + 1 = 561, and the native
    // order is 1 * 256 + 2 * 16 + 3 = 291. Mixing the two orders transposes blocks without any
    // range error.
    EXPECT_EQ(frame_layer_index(1, 2, 3), 561u);
    EXPECT_EQ(native_layer_index(1, 2, 3), 291u);
    EXPECT_EQ(frame_layer_index(15, 15, 15), 4095u);
}

TEST(ValueTypes, NewSubChunkIsZeroed) {
    SubChunkBlocks blocks;
    for (const auto& layer : blocks.layers) {
        for (std::uint32_t id : layer) ASSERT_EQ(id, 0u);
    }
}

TEST(ValueTypes, MovedFromChunkDataIsEmptyAndUsable) {
    ChunkData source;
    source.native_layout = true;
    source.subchunks[-4].layers[0][5] = 9;
    ChunkData moved(std::move(source));
    EXPECT_TRUE(moved.native_layout);
    EXPECT_EQ(moved.subchunks.at(-4).layers[0][5], 9u);
    EXPECT_TRUE(source.subchunks.empty());  // NOLINT(bugprone-use-after-move)
    // Indexing inserts a default subchunk, which shows that the moved-from object can be filled
    // again.
    source.subchunks[3];
    EXPECT_EQ(source.subchunks.size(), 1u);

    ChunkData assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(assigned.native_layout);
    EXPECT_TRUE(moved.subchunks.empty());  // NOLINT(bugprone-use-after-move)

    ChunkData copy = assigned;
    EXPECT_TRUE(copy.native_layout);
    EXPECT_EQ(copy.subchunks.size(), 1u);
}

TEST(ValueTypes, MapsKeepTheFirstEntry) {
    ChunkDataMap chunks;
    ChunkData first;
    first.native_layout = true;
    chunks.emplace(ChunkPos{1, 2}, first);
    // emplace leaves an existing key alone, so a later chunk at the same position is dropped, not
    // merged or swapped in.
    chunks.emplace(ChunkPos{1, 2}, ChunkData{});
    EXPECT_EQ(chunks.size(), 1u);
    EXPECT_TRUE(chunks.at(ChunkPos{1, 2}).native_layout);
}

TEST(ValueTypes, ExtentWithOffsetAddsMagnitudesWithoutWrapping) {
    // Starts as true so that the check below proves the call writes false as well.
    bool capped = true;
    EXPECT_EQ(extent_with_offset(Size{10, 4, 10}, BlockPos{-3, 0, 5}, &capped), (Size{13, 4, 15}));
    EXPECT_FALSE(capped);
    constexpr std::int32_t big = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t low = std::numeric_limits<std::int32_t>::min();
    // x would be the maximum plus 1 and y would be 1 + 2147483648, so both are capped, while z
    // stays 1.
    EXPECT_EQ(extent_with_offset(Size{big, 1, 1}, BlockPos{1, low, 0}, &capped), (Size{big, big, 1}));
    EXPECT_TRUE(capped);
    EXPECT_EQ(extent_with_offset(Size{-5, 0, 0}, BlockPos{2, 0, 0}), (Size{-3, 0, 0}));
}

TEST(ResultType, MovingLeavesTextEmptyAndKeepsFlag) {
    Result<int> failed = make_failure<int>("boom");
    Result<int> moved(std::move(failed));
    EXPECT_FALSE(moved.ok);
    EXPECT_EQ(moved.error, "boom");
    EXPECT_TRUE(failed.error.empty());  // NOLINT(bugprone-use-after-move)
    // The moved-from failure loses its text but must not turn into a success.
    EXPECT_FALSE(failed.ok);

    Result<void> error = make_error("x");
    Result<void> target = make_ok();
    target = std::move(error);
    EXPECT_FALSE(target.ok);
    EXPECT_EQ(target.error, "x");
    EXPECT_TRUE(error.error.empty());  // NOLINT(bugprone-use-after-move)

    // Carries a failure over to another value type, putting the prefix before the text and leaving
    // the value at 0.
    auto forwarded = forward_error<int>(target, "prefix: ");
    EXPECT_FALSE(forwarded.ok);
    EXPECT_EQ(forwarded.error, "prefix: x");
    EXPECT_EQ(forwarded.value, 0);
}

TEST(ResultType, SuccessCarriesValueAndEmptyText) {
    auto ok = make_value(std::uint64_t{7});
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.value, 7u);
    EXPECT_TRUE(ok.error.empty());
    EXPECT_TRUE(make_ok().ok);
    EXPECT_TRUE(make_ok().error.empty());
}

}  // namespace
}  // namespace korvel
