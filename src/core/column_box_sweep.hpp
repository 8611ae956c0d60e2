#pragma once
// The union of rectangles of chunk columns, slab by slab of rows: between two
// rectangle edges every row holds the same sorted, disjoint spans of columns.
// Only the rectangles and the current slab are held, so a union of billions
// of columns is walked in the memory of its rectangles.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/column_range.hpp"
#include "core/interval_sweep.hpp"

namespace korvel {

struct ColumnSlab {
    std::int64_t z_begin = 0;  // the slab's first row
    std::int64_t z_end = 0;    // one past its last
    // Each row's spans (first column, last column), ascending, separated by a gap.
    std::span<const std::pair<std::int64_t, std::int64_t>> spans;
};

class ColumnBoxSweep {
public:
    // The rectangles clipped to the grid of nx by nz columns.
    ColumnBoxSweep(std::vector<ColumnRange> ranges, std::int64_t nx, std::int64_t nz);

    // The next slab the union covers, by ascending rows; false after the
    // last. Its spans hold until the next call.
    bool next(ColumnSlab& slab);
    // Back to the first slab.
    void restart() { rows_.restart(); }

private:
    static std::vector<ColumnRange> clipped(std::vector<ColumnRange> ranges, std::int64_t nx, std::int64_t nz);
    static std::vector<SweptInterval> row_intervals(const std::vector<ColumnRange>& ranges);

    std::vector<ColumnRange> ranges_;
    IntervalSweep rows_;
    std::vector<std::pair<std::int64_t, std::int64_t>> spans_;
};

}  // namespace korvel
