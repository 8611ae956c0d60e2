/*
 * Unions rectangles of chunk columns by sweeping over their rows. The constructor clips them to
 * the grid and hands their row ranges to the interval sweep, whose items are indices into the
 * clipped list. Each next() takes one segment of rows crossed by the same rectangles, then sorts
 * and merges their column ranges into disjoint spans.
 */
#include "core/column_box_sweep.hpp"

#include <algorithm>

namespace korvel {

std::vector<ColumnRange> ColumnBoxSweep::clipped(std::vector<ColumnRange> ranges, std::int64_t nx, std::int64_t nz) {
    std::vector<ColumnRange> kept;
    kept.reserve(ranges.size());
    for (ColumnRange r : ranges) {
        r.x0 = std::max<std::int64_t>(r.x0, 0);
        r.z0 = std::max<std::int64_t>(r.z0, 0);
        r.x1 = std::min(r.x1, nx - 1);
        r.z1 = std::min(r.z1, nz - 1);
        // A rectangle wholly outside the grid comes out of the clipping with its ends crossed and
        // is dropped.
        if (r.x0 <= r.x1 && r.z0 <= r.z1) kept.push_back(r);
    }
    return kept;
}

std::vector<SweptInterval> ColumnBoxSweep::row_intervals(const std::vector<ColumnRange>& ranges) {
    std::vector<SweptInterval> rows;
    rows.reserve(ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i)
        rows.push_back(SweptInterval{ranges[i].z0, ranges[i].z1 + 1, static_cast<std::uint32_t>(i)});
    return rows;
}

ColumnBoxSweep::ColumnBoxSweep(std::vector<ColumnRange> ranges, std::int64_t nx, std::int64_t nz)
    : ranges_(clipped(std::move(ranges), nx, nz)), rows_(row_intervals(ranges_)) {}

bool ColumnBoxSweep::next(ColumnSlab& slab) {
    SweptSegment rows;
    if (!rows_.next(rows)) return false;
    spans_.clear();
    for (const std::uint32_t r : rows.items) spans_.emplace_back(ranges_[r].x0, ranges_[r].x1);
    std::sort(spans_.begin(), spans_.end());
    std::size_t merged = 0;
    for (std::size_t i = 1; i < spans_.size(); ++i) {
        // Touching ranges join too: 0..3 and 4..6 become 0..6, while 0..3 and 5..6 stay apart.
        if (spans_[i].first <= spans_[merged].second + 1) {
            spans_[merged].second = std::max(spans_[merged].second, spans_[i].second);
        } else {
            spans_[++merged] = spans_[i];
        }
    }
    // The sweep returns only segments with an open item, so there is at least one span to keep.
    spans_.resize(merged + 1);
    slab = ColumnSlab{rows.begin, rows.end, spans_};
    return true;
}

}  // namespace korvel
