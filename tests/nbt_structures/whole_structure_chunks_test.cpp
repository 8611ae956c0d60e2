/*
 * Checks how a structure size is turned into chunk columns, their count and a memory estimate in
 * bytes. A partly filled column counts as a whole one, and an empty or negative side gives no
 * columns.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "formats/common/whole_structure_chunks.hpp"

namespace korvel {
namespace {

TEST(WholeStructureChunks, PositionsRunXOuterZInner) {
    EXPECT_EQ(whole_structure_chunk_positions(Size{17, 5, 33}),
              (std::vector<ChunkPos>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
    EXPECT_TRUE(whole_structure_chunk_positions(Size{0, 5, 33}).empty());
    EXPECT_EQ(whole_structure_chunk_count(Size{48, 16, 48}), 9u);
    EXPECT_EQ(whole_structure_chunk_count(Size{16, 1, -3}), 0u);
}

TEST(WholeStructureChunks, BytesPerColumnHaveAFloorAndGrowWithHeightAndLayers) {
    struct Case {
        Size size;
        std::uint32_t layers;
        std::uint64_t bytes;
    };
    // In these rows a column costs 16384 bytes per layer for each 16 blocks of height begun, plus
    // 8192, but at least 65536. For 48 x 16 x 48 that sum is only 24576, so the floor applies to
    // all 9 columns.
    const Case cases[] = {
        {{1, 1, 1}, 1, 65536},                     // the floor of one column
        {{16, 64, 16}, 1, 4 * 16384 + 8192},       // 72 KiB
        {{16, 64, 16}, 2, 4 * 32768 + 8192},
        {{48, 16, 48}, 1, 9 * 65536},
        {{17, 320, 1}, 1, 2 * (20 * 16384 + 8192)},
        {{0, 320, 1}, 1, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(whole_structure_chunk_bytes(c.size, c.layers), c.bytes) << c.size.y;
}

TEST(WholeStructureChunks, BytesSaturateInsteadOfWrapping) {
    const std::int32_t most = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(whole_structure_chunk_bytes(Size{most, most, most}, 2), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace korvel
