// The readers' store of block entities by cell: kept in chunk-column order,
// negative coordinates in the column below zero, and entities replaced in a
// walk counted at their new size.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "core/block_entity_cells.hpp"
#include "core/map_entry_bytes.hpp"

namespace korvel::block_entity_cells_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Gathers positions in the order the walk visits them, so comparing the result checks the order as
// well as the cells.
std::vector<BlockPos> column_of(const BlockEntityCells& cells, std::int64_t x, std::int64_t z) {
    std::vector<BlockPos> seen;
    cells.for_each_in_column(x, z, [&](const BlockPos& at, const Bytes&) { seen.push_back(at); });
    return seen;
}

// Columns are 16 blocks wide and round down: x -16 and -1 both fall in column -1, -17 in column
// -2, and 16 in column 1. Within a column the lowest y comes first, then the lowest z, then the
// lowest x, whatever order the cells were set in. A column with no cells is simply not walked.
TEST(BlockEntityCells, ColumnsHoldTheirCellsByYThenZThenX) {
    KeptBytes kept("test entities");
    BlockEntityCells cells(kept);
    const std::vector<BlockPos> positions = {{-1, 5, -16}, {-16, 5, -1}, {-1, -3, -1}, {0, 0, 0},
                                             {15, -7, 15}, {16, 0, 0},   {-17, 0, 0},  {-16, 5, -16}};
    for (const BlockPos& at : positions) cells.set(at, Bytes{1});
    const struct {
        std::array<std::int64_t, 2> column;
        std::vector<BlockPos> cells;
    } cases[] = {
        {{-1, -1}, {{-1, -3, -1}, {-16, 5, -16}, {-1, 5, -16}, {-16, 5, -1}}},
        {{0, 0}, {{15, -7, 15}, {0, 0, 0}}},
        {{1, 0}, {{16, 0, 0}}},
        {{-2, 0}, {{-17, 0, 0}}},
        {{-1, 0}, {}},
    };
    for (const auto& c : cases) {
        // Folds both coordinates into one number for the failure message: column -1, -1 shows as
        // -101.
        SCOPED_TRACE(c.column[0] * 100 + c.column[1]);
        EXPECT_EQ(column_of(cells, c.column[0], c.column[1]), c.cells);
    }
    // The search runs by x, then z, and returns the first column at or after the given one that
    // holds a cell. From -2, 1 it has already passed -2, 0 and lands on -1, -1; from -1, 0, which
    // is empty, it goes on to 0, 0; after 1, 0 nothing is left.
    EXPECT_EQ(cells.column_from(-2, 1), (std::array<std::int64_t, 2>{-1, -1}));
    EXPECT_EQ(cells.column_from(-1, 0), (std::array<std::int64_t, 2>{0, 0}));
    EXPECT_EQ(cells.column_from(1, 1), std::nullopt);
}

TEST(BlockEntityCells, ReplacedInAWalkCountsTheNewBytes) {
    KeptBytes kept("test entities");
    BlockEntityCells cells(kept);
    cells.set(BlockPos{0, 0, 0}, Bytes(10, 1));
    cells.set(BlockPos{1, 0, 0}, Bytes(10, 2));
    // Second entity at the same cell: the size stays at two and the 10 bytes it replaces are no
    // longer counted.
    cells.set(BlockPos{1, 0, 0}, Bytes(20, 3));
    EXPECT_EQ(cells.size(), 2u);
    EXPECT_EQ(kept.held(), BlockEntityCells::entry_bytes(Bytes(10)) + BlockEntityCells::entry_bytes(Bytes(20)));
    // Returning nullopt leaves the cell at x 1 as it is, so only the entry at x 0 changes its
    // count, from 10 bytes to 100.
    cells.replace_each([](const BlockPos& at, const Bytes&) -> std::optional<Bytes> {
        if (at.x == 0) return Bytes(100, 4);
        return std::nullopt;
    });
    EXPECT_EQ(kept.held(), BlockEntityCells::entry_bytes(Bytes(100)) + BlockEntityCells::entry_bytes(Bytes(20)));
    std::vector<Bytes> held;
    cells.for_each_in_column(0, 0, [&](const BlockPos&, const Bytes& nbt) { held.push_back(nbt); });
    EXPECT_EQ(held, (std::vector<Bytes>{Bytes(100, 4), Bytes(20, 3)}));
    // Past the allowance a replacement throws and keeps what was there.
    kept.set_limit(kept.held());
    EXPECT_THROW(cells.replace_each([](const BlockPos&, const Bytes&) { return std::optional<Bytes>(Bytes(500, 5)); }),
                 std::length_error);
    held.clear();
    cells.for_each_in_column(0, 0, [&](const BlockPos&, const Bytes& nbt) { held.push_back(nbt); });
    EXPECT_EQ(held, (std::vector<Bytes>{Bytes(100, 4), Bytes(20, 3)}));
    cells.clear();
    EXPECT_EQ(kept.held(), 0u);
}

// Stores of many cells look first right after the cells set before; whatever
// order a file lists them in, with cells set twice, each column holds the
// last entity set at each of its cells, in y, z, x order.
TEST(BlockEntityCells, ManyCellsInAnyListedOrderKeepTheLastOfEach) {
    // Coordinates run from -20 to 19, so the cells touch columns -2 to 1 on both axes: 40 by 40 by
    // 6, or 9600 cells.
    constexpr std::int32_t kLow = -20, kHigh = 20, kHeight = 6;
    std::vector<BlockPos> x_rows, z_rows, y_rows;
    for (std::int32_t a = kLow; a < kHigh; ++a)
        for (std::int32_t b = kLow; b < kHigh; ++b)
            for (std::int32_t y = 0; y < kHeight; ++y) y_rows.push_back(BlockPos{a, y, b});
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t a = kLow; a < kHigh; ++a)
            for (std::int32_t b = kLow; b < kHigh; ++b) {
                // b is the innermost loop, so x changes fastest in x_rows and z changes fastest in
                // z_rows.
                x_rows.push_back(BlockPos{b, y, a});
                z_rows.push_back(BlockPos{a, y, b});
            }
    std::vector<BlockPos> shuffled = x_rows;
    // The first 500 cells appear twice, and after the shuffle the two copies can lie far apart.
    shuffled.insert(shuffled.end(), x_rows.begin(), x_rows.begin() + 500);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    std::vector<BlockPos> twice = z_rows;
    twice.insert(twice.end(), z_rows.rbegin(), z_rows.rend());
    const struct {
        const char* name;
        const std::vector<BlockPos>& listed;
    } cases[] = {{"rows along x", x_rows}, {"rows along z", z_rows}, {"rows along y", y_rows},
                 {"shuffled, some twice", shuffled}, {"all twice, the second time backwards", twice}};
    // Integer division truncates toward zero, so negatives are shifted by 15 first: -1 gives -16 /
    // 16 = -1, -16 gives -31 / 16 = -1, and -17 gives -32 / 16 = -2.
    const auto floor16 = [](std::int32_t v) { return static_cast<std::int64_t>(v >= 0 ? v / 16 : (v - 15) / 16); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeptBytes kept("test entities");
        BlockEntityCells cells(kept);
        // The key order of column x, column z, y, z, x is the order of the walk below, so one
        // iterator can follow both.
        std::map<std::tuple<std::int64_t, std::int64_t, std::int32_t, std::int32_t, std::int32_t>, Bytes> expected;
        for (std::size_t i = 0; i < c.listed.size(); ++i) {
            const BlockPos& at = c.listed[i];
            // The place in the list, in two bytes, marks each set call. The longest list has 19200
            // entries, below 65536, so no two calls store the same bytes and a stale entity shows
            // up.
            const Bytes nbt{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
            cells.set(at, nbt);
            expected[{floor16(at.x), floor16(at.z), at.y, at.z, at.x}] = nbt;
        }
        ASSERT_EQ(cells.size(), expected.size());
        auto next = expected.begin();
        for (std::int64_t cx = floor16(kLow); cx <= floor16(kHigh - 1); ++cx)
            for (std::int64_t cz = floor16(kLow); cz <= floor16(kHigh - 1); ++cz)
                cells.for_each_in_column(cx, cz, [&](const BlockPos& at, const Bytes& nbt) {
                    // Guards the reads of next below. A failure here returns only from the
                    // callback, not from the test.
                    ASSERT_NE(next, expected.end());
                    EXPECT_EQ(next->first, std::make_tuple(cx, cz, at.y, at.z, at.x));
                    EXPECT_EQ(next->second, nbt);
                    ++next;
                });
        // Catches cells the walk left out, which the checks inside the callback cannot see.
        EXPECT_EQ(next, expected.end());
        cells.clear();
        EXPECT_EQ(kept.held(), 0u);
    }
}

}  // namespace
}  // namespace korvel::block_entity_cells_test
