#pragma once
// Walks the union of column ranges once per column, so a count over a sparse
// command-script structure builds only the columns some command reaches.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/column_box_sweep.hpp"
#include "core/column_range.hpp"
#include "platform/result.hpp"

namespace korvel {

// Calls `visit_slab(z_begin, z_end, spans)` for every slab of rows between
// range edges that the union of the ranges, clipped to 0..nx-1 and 0..nz-1,
// covers: its rows z_begin..z_end-1 each hold the sorted, disjoint spans
// (x0, x1) of columns. The first failure ends the walk.
template <typename VisitSlab>
Result<void> for_each_covered_slab(std::vector<ColumnRange> ranges, std::int64_t nx, std::int64_t nz,
                                   VisitSlab&& visit_slab) {
    ColumnBoxSweep sweep(std::move(ranges), nx, nz);
    for (ColumnSlab slab; sweep.next(slab);) {
        Result<void> visited = visit_slab(slab.z_begin, slab.z_end, slab.spans);
        if (!visited.ok) return visited;
    }
    return make_ok();
}

// Calls `visit(cx, cz)` once for every column in the union of the ranges,
// clipped to the grid, row by row; the first failure ends the walk.
template <typename Visit>
Result<void> for_each_covered_column(std::vector<ColumnRange> ranges, std::int64_t nx, std::int64_t nz, Visit&& visit) {
    return for_each_covered_slab(std::move(ranges), nx, nz, [&](std::int64_t z_begin, std::int64_t z_end, const auto& spans) {
        for (std::int64_t cz = z_begin; cz < z_end; ++cz) {
            for (const auto& [x0, x1] : spans) {
                for (std::int64_t cx = x0; cx <= x1; ++cx) {
                    Result<void> visited = visit(static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz));
                    if (!visited.ok) return visited;
                }
            }
        }
        return make_ok();
    });
}

// The columns in the union of the ranges clipped to the grid, counted slab by
// slab without visiting them.
inline std::uint64_t covered_column_count(std::vector<ColumnRange> ranges, std::int64_t nx, std::int64_t nz) {
    std::uint64_t count = 0;
    static_cast<void>(for_each_covered_slab(std::move(ranges), nx, nz, [&](std::int64_t z_begin, std::int64_t z_end, const auto& spans) {
        std::uint64_t row = 0;
        for (const auto& [x0, x1] : spans) row += static_cast<std::uint64_t>(x1 - x0 + 1);
        count += row * static_cast<std::uint64_t>(z_end - z_begin);
        return make_ok();
    }));
    return count;
}

}  // namespace korvel
