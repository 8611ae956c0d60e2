/*
 * Sorts the boxes into three groups at construction and tests a point against each group in turn.
 * One-block boxes become a sorted point list for binary search, other boxes are listed under each
 * chunk column they touch, and boxes too wide for that go into a list scanned linearly. The lists
 * hold command numbers, not boxes, so the commands behind the span must stay alive and in place as
 * long as the index.
 */
#include "formats/command_streams/command_point_index.hpp"

#include <algorithm>

#include "core/column_range.hpp"

namespace korvel {
namespace {

// Boxes wider than this, or past the reference budget, are tested one by one.
constexpr std::uint64_t kMaxColumnsPerBox = 4096;
// Total over all boxes; at four bytes per command number the column lists hold at most 64 MB of
// numbers.
constexpr std::uint64_t kMaxColumnReferences = 16000000;

ColumnRange columns_of(const McFunctionCommand& c) {
    return ColumnRange{floor_div16(c.x_min), floor_div16(c.x_max), floor_div16(c.z_min), floor_div16(c.z_max)};
}

// Both ends of each axis are inclusive.
bool box_holds(const McFunctionCommand& c, std::int32_t x, std::int32_t y, std::int32_t z) {
    return x >= c.x_min && x <= c.x_max && y >= c.y_min && y <= c.y_max && z >= c.z_min && z <= c.z_max;
}

}  // namespace

CommandPointIndex::CommandPointIndex(std::span<const McFunctionCommand> commands) : commands_(commands) {
    std::uint64_t references = 0;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const McFunctionCommand& c = commands[i];
        if (c.x_min == c.x_max && c.y_min == c.y_max && c.z_min == c.z_max) {
            single_blocks_.push_back(Point{c.x_min, c.y_min, c.z_min});
            continue;
        }
        const ColumnRange range = columns_of(c);
        const std::uint64_t n = column_count(range);
        // Subtracting cannot wrap, because references never passes the limit. A refused box spends
        // nothing, so a smaller box later on may still be listed.
        if (n > kMaxColumnsPerBox || n > kMaxColumnReferences - references) {
            wide_boxes_.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        references += n;
        for (std::int64_t cz = range.z0; cz <= range.z1; ++cz) {
            for (std::int64_t cx = range.x0; cx <= range.x1; ++cx) {
                boxes_by_column_[ChunkPos{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz)}].push_back(
                    static_cast<std::uint32_t>(i));
            }
        }
    }
    // holds() needs this order for its binary search, and unique removes only neighbouring
    // duplicates.
    std::sort(single_blocks_.begin(), single_blocks_.end());
    single_blocks_.erase(std::unique(single_blocks_.begin(), single_blocks_.end()), single_blocks_.end());
}

bool CommandPointIndex::any_box_holds(std::span<const std::uint32_t> numbers, const Point& p) const {
    return std::any_of(numbers.begin(), numbers.end(),
                       [&](std::uint32_t i) { return box_holds(commands_[i], p.x, p.y, p.z); });
}

bool CommandPointIndex::holds(std::int32_t x, std::int32_t y, std::int32_t z) const {
    const Point p{x, y, z};
    if (std::binary_search(single_blocks_.begin(), single_blocks_.end(), p)) return true;
    const auto column = boxes_by_column_.find(
        ChunkPos{static_cast<std::int32_t>(floor_div16(x)), static_cast<std::int32_t>(floor_div16(z))});
    // The column key ignores height and covers 16 by 16 blocks, so each listed box still gets an
    // exact test.
    if (column != boxes_by_column_.end() && any_box_holds(column->second, p)) return true;
    return any_box_holds(wide_boxes_, p);
}

}  // namespace korvel
