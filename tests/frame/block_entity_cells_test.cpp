// The readers' store of block entities by cell: kept in chunk-column order,
// negative coordinates in the column below zero, and entities replaced in a
// walk counted at their new size.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/block_entity_cells.hpp"
#include "core/map_entry_bytes.hpp"

namespace korvel::block_entity_cells_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<BlockPos> column_of(const BlockEntityCells& cells, std::int64_t x, std::int64_t z) {
    std::vector<BlockPos> seen;
    cells.for_each_in_column(x, z, [&](const BlockPos& at, const Bytes&) { seen.push_back(at); });
    return seen;
}

TEST(BlockEntityCells, ColumnsHoldTheirCellsByYThenXThenZ) {
    KeptBytes kept("test entities");
    BlockEntityCells cells(kept);
    const std::vector<BlockPos> positions = {{-1, 5, -16}, {-16, 5, -1}, {-1, -3, -1}, {0, 0, 0},
                                             {15, -7, 15}, {16, 0, 0},   {-17, 0, 0},  {-16, 5, -16}};
    for (const BlockPos& at : positions) cells.set(at, Bytes{1});
    const struct {
        std::array<std::int64_t, 2> column;
        std::vector<BlockPos> cells;
    } cases[] = {
        {{-1, -1}, {{-1, -3, -1}, {-16, 5, -16}, {-16, 5, -1}, {-1, 5, -16}}},
        {{0, 0}, {{15, -7, 15}, {0, 0, 0}}},
        {{1, 0}, {{16, 0, 0}}},
        {{-2, 0}, {{-17, 0, 0}}},
        {{-1, 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column[0] * 100 + c.column[1]);
        EXPECT_EQ(column_of(cells, c.column[0], c.column[1]), c.cells);
    }
    EXPECT_EQ(cells.column_from(-2, 1), (std::array<std::int64_t, 2>{-1, -1}));
    EXPECT_EQ(cells.column_from(-1, 0), (std::array<std::int64_t, 2>{0, 0}));
    EXPECT_EQ(cells.column_from(1, 1), std::nullopt);
}

TEST(BlockEntityCells, ReplacedInAWalkCountsTheNewBytes) {
    KeptBytes kept("test entities");
    BlockEntityCells cells(kept);
    cells.set(BlockPos{0, 0, 0}, Bytes(10, 1));
    cells.set(BlockPos{1, 0, 0}, Bytes(10, 2));
    cells.set(BlockPos{1, 0, 0}, Bytes(20, 3));
    EXPECT_EQ(cells.size(), 2u);
    EXPECT_EQ(kept.held(), BlockEntityCells::entry_bytes(Bytes(10)) + BlockEntityCells::entry_bytes(Bytes(20)));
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

}  // namespace
}  // namespace korvel::block_entity_cells_test
