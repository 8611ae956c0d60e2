#pragma once
// Non-air counts of command-script structures (boxes placed in order, a later
// box over an earlier one) from the boxes themselves where boxes are wide:
// the columns narrow boxes reach are built and counted one by one, and what
// only wide boxes reach is counted on a grid cut along their faces, so a
// fill over millions of columns counts in constant time.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/structure.hpp"
#include "formats/common/column_box_fill.hpp"
#include "core/column_range.hpp"
#include "formats/common/covered_columns.hpp"
#include "platform/result.hpp"

namespace korvel {

struct CountedBox {
    WorldBox box;
    bool non_air = false;
};

// Boxes of more columns than this are counted from their faces.
inline constexpr std::uint64_t kNarrowBoxColumns = 4096;
// More wide boxes than this are built column by column like narrow ones: the
// grid grows with the cube of their number.
inline constexpr std::size_t kMaxCountedWideBoxes = 32;

// Cells inside `clip` whose last covering box is non-air; 128 bits, since a
// few boxes of 2^32 blocks a side pass 64.
unsigned __int128 count_non_air_cells(std::span<const CountedBox> boxes, const WorldBox& clip);

// A box holding every box of a structure, whatever its offset.
inline constexpr WorldBox kEveryBlock{-(std::int64_t{1} << 40), std::int64_t{1} << 40, -(std::int64_t{1} << 40),
                                      std::int64_t{1} << 40, -(std::int64_t{1} << 40), std::int64_t{1} << 40};

// Every block of one chunk column.
WorldBox column_box(std::int64_t cx, std::int64_t cz);

ColumnRange columns_of_box(const WorldBox& box);

// The non-air blocks of a built column of `structure`.
Result<std::uint64_t> count_non_air_in_built_column(const IStructure& structure, std::int32_t cx, std::int32_t cz,
                                                    std::uint32_t air);

template <typename Command>
WorldBox world_box_of(const Command& c, BlockPos offset) {
    return WorldBox{std::int64_t{offset.x} + c.x_min, std::int64_t{offset.x} + c.x_max,
                    std::int64_t{offset.y} + c.y_min, std::int64_t{offset.y} + c.y_max,
                    std::int64_t{offset.z} + c.z_min, std::int64_t{offset.z} + c.z_max};
}

// Command `c` clipped to the column at `pos`, with its block; nothing when they do not meet.
template <typename Command>
std::optional<ColumnFill> column_fill_of(const Command& c, BlockPos offset, ChunkPos pos) {
    const std::optional<WorldBox> clipped = clip_box_to_column(world_box_of(c, offset), pos);
    if (!clipped) return std::nullopt;
    return ColumnFill{*clipped, c.runtime_id};
}

// `commands` carry x_min..z_max and runtime_id; `covered()` gives the column
// ranges every command reaches (the structure's index). Columns a narrow
// command reaches are built by `structure`. Saturates at 2^64 - 1.
template <typename Command, typename CoveredRanges>
Result<std::uint64_t> count_non_air_by_boxes(const IStructure& structure, std::span<const Command> commands,
                                             BlockPos offset, std::uint32_t air, CoveredRanges&& covered) {
    std::vector<CountedBox> wide;
    for (const Command& c : commands) {
        const WorldBox box = world_box_of(c, offset);
        if (column_count(columns_of_box(box)) > kNarrowBoxColumns) wide.push_back({box, c.runtime_id != air});
    }
    // Without wide boxes, or with too many, every reached column is built.
    std::vector<ColumnRange> narrow;
    if (wide.empty() || wide.size() > kMaxCountedWideBoxes) {
        wide.clear();
        narrow = covered();
    } else {
        for (const Command& c : commands) {
            const ColumnRange range = columns_of_box(world_box_of(c, offset));
            if (column_count(range) <= kNarrowBoxColumns) narrow.push_back(range);
        }
    }
    // Columns the walk visits hold their wide cells here until it takes them out again.
    unsigned __int128 total = count_non_air_cells(wide, kEveryBlock);
    Result<void> walked = for_each_covered_column(
        std::move(narrow), chunk_count_x(structure.size()), chunk_count_z(structure.size()),
        [&](std::int32_t cx, std::int32_t cz) -> Result<void> {
            Result<std::uint64_t> column = count_non_air_in_built_column(structure, cx, cz, air);
            if (!column.ok) return forward_error<void>(column);
            total += column.value;
            total -= count_non_air_cells(wide, column_box(cx, cz));
            return make_ok();
        });
    if (!walked.ok) return forward_error<std::uint64_t>(walked);
    const unsigned __int128 most = std::numeric_limits<std::uint64_t>::max();
    return make_value(static_cast<std::uint64_t>(total > most ? most : total));
}

}  // namespace korvel
