// Database keys of chunks and subchunks, and the dimension ranges.
#include <gtest/gtest.h>

#include "world_storage/world_keys.hpp"
#include "world_test_support.hpp"

namespace {

using namespace Delvane::detail;
using worlddb_test::hexOf;

// Dimension 0 is left out of the key, so only the tag follows the eight coordinate bytes;
// dimension 2 puts its own four little-endian bytes between Z and the tag.
TEST(WorldKeys, ChunkKeyIsXZThenTag) {
    EXPECT_EQ(hexOf(makeChunkKey(0, 1, -1, ",")), "01 00 00 00 FF FF FF FF 2C");
    EXPECT_EQ(hexOf(makeChunkKey(2, -2, 256, "1")), "FE FF FF FF 00 01 00 00 02 00 00 00 31");
}

TEST(WorldKeys, SubChunkKeyCarriesYAsOneByte) {
    EXPECT_EQ(hexOf(makeSubChunkKey(0, 0, -4, 0)), "00 00 00 00 00 00 00 00 2F FC");
    EXPECT_EQ(hexOf(makeSubChunkKey(1, 0, 3, 0)), "00 00 00 00 00 00 00 00 01 00 00 00 2F 03");
    // 4 + 4 bytes of X and Z, one tag byte and one Y byte make 10; a dimension adds 4.
    EXPECT_EQ(makeSubChunkKey(0, 5, 19, 7).size(), 10u);
    EXPECT_EQ(makeSubChunkKey(-1, 5, 19, 7).size(), 14u);
}

TEST(WorldKeys, DimensionRanges) {
    // topY counts blocks and lowestY counts subchunks. Unlisted dimensions (7, -1) share the
    // overworld's top but start at 0.
    const struct {
        std::int32_t dimension, topY, lowestY;
    } cases[] = {{0, 319, -4}, {1, 127, 0}, {2, 255, 0}, {7, 319, 0}, {-1, 319, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(dimensionTopY(c.dimension), c.topY) << c.dimension;
        EXPECT_EQ(lowestSubChunkY(c.dimension), c.lowestY) << c.dimension;
    }
}

}  // namespace
