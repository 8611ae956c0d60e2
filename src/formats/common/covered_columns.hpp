#pragma once
// Walks the union of column ranges once per column, so a count over a sparse
// command-script structure builds only the columns some command reaches.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "formats/common/column_range.hpp"
#include "platform/result.hpp"

namespace korvel {

// Calls `visit_slab(z_begin, z_end, spans)` for every slab of rows between
// range edges that the union of the ranges, clipped to 0..nx-1 and 0..nz-1,
// covers: its rows z_begin..z_end-1 each hold the sorted, disjoint spans
// (x0, x1) of columns. The first failure ends the walk.
template <typename VisitSlab>
Result<void> for_each_covered_slab(std::vector<ColumnRange> ranges, std::int64_t nx, std::int64_t nz,
                                   VisitSlab&& visit_slab) {
    std::vector<ColumnRange> clipped;
    clipped.reserve(ranges.size());
    for (ColumnRange r : ranges) {
        r.x0 = std::max<std::int64_t>(r.x0, 0);
        r.z0 = std::max<std::int64_t>(r.z0, 0);
        r.x1 = std::min(r.x1, nx - 1);
        r.z1 = std::min(r.z1, nz - 1);
        if (r.x0 <= r.x1 && r.z0 <= r.z1) clipped.push_back(r);
    }
    ranges = std::vector<ColumnRange>();
    std::sort(clipped.begin(), clipped.end(), [](const ColumnRange& a, const ColumnRange& b) { return a.z0 < b.z0; });
    std::vector<std::int64_t> edges;
    edges.reserve(clipped.size() * 2);
    for (const ColumnRange& r : clipped) {
        edges.push_back(r.z0);
        edges.push_back(r.z1 + 1);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    std::vector<ColumnRange> active;
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    std::size_t next = 0;
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        const std::int64_t slab_begin = edges[e];
        const std::int64_t slab_end = edges[e + 1];
        while (next < clipped.size() && clipped[next].z0 <= slab_begin) active.push_back(clipped[next++]);
        std::erase_if(active, [&](const ColumnRange& r) { return r.z1 < slab_begin; });
        if (active.empty()) continue;
        spans.clear();
        for (const ColumnRange& r : active) spans.emplace_back(r.x0, r.x1);
        std::sort(spans.begin(), spans.end());
        std::size_t merged = 0;
        for (std::size_t i = 1; i < spans.size(); ++i) {
            if (spans[i].first <= spans[merged].second + 1) {
                spans[merged].second = std::max(spans[merged].second, spans[i].second);
            } else {
                spans[++merged] = spans[i];
            }
        }
        spans.resize(merged + 1);
        Result<void> visited = visit_slab(slab_begin, slab_end, std::as_const(spans));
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
