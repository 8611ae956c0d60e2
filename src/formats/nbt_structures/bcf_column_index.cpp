/*
 * Builds a lookup from chunk column to the boxes that touch it, kept as one flat index array with
 * a slice per column in a hash map. Each build replaces both containers, and a query only hands
 * out a view into the array, so a view taken earlier must not be used after another build.
 */
#include "formats/nbt_structures/bcf_column_index.hpp"

#include "core/column_range.hpp"

namespace korvel {
namespace {

// The sums are made in 64 bits, so a box near the 32-bit limits cannot overflow when moved. A box
// from x 10 to 20 with offset 0 spans columns 0 to 1.
ColumnRange columns_of(const BcfRegion& region, BlockPos offset) {
    return ColumnRange{floor_div16(std::int64_t{region.min.x} + offset.x),
                       floor_div16(std::int64_t{region.max.x} + offset.x),
                       floor_div16(std::int64_t{region.min.z} + offset.z),
                       floor_div16(std::int64_t{region.max.z} + offset.z)};
}

template <class Visit>
void for_each_column(const ColumnRange& range, Visit&& visit) {
    for (std::int64_t cz = range.z0; cz <= range.z1; ++cz) {
        for (std::int64_t cx = range.x0; cx <= range.x1; ++cx) {
            visit(ChunkPos{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz)});
        }
    }
}

}  // namespace

// Two sweeps: count each column's boxes, then place every box's index into
// its columns' slices, which keeps them in stored order.
void BcfColumnIndex::build(std::span<const BcfRegion> regions, BlockPos offset) {
    columns_.clear();
    region_indices_.clear();
    for (const BcfRegion& region : regions) {
        for_each_column(columns_of(region, offset), [&](ChunkPos column) { ++columns_[column].count; });
    }
    std::uint32_t total = 0;
    for (auto& [column, span] : columns_) {
        span.first = total;
        total += span.count;
        // The second sweep reuses the count as its fill cursor, so it restarts at zero and ends at
        // the same value.
        span.count = 0;
    }
    region_indices_.resize(total);
    for (std::uint32_t i = 0; i < regions.size(); ++i) {
        for_each_column(columns_of(regions[i], offset), [&](ChunkPos column) {
            // The lookup cannot miss: the first sweep created an entry for every column visited
            // here.
            Span& span = columns_.find(column)->second;
            region_indices_[span.first + span.count++] = i;
        });
    }
}

std::span<const std::uint32_t> BcfColumnIndex::regions_in(ChunkPos column) const {
    const auto found = columns_.find(column);
    if (found == columns_.end()) return {};
    return std::span<const std::uint32_t>(region_indices_).subspan(found->second.first, found->second.count);
}

}  // namespace korvel
