/*
 * Measures the union of the ranges first and lists its columns only if the count fits the limit.
 * Both steps must get the same ranges and grid, and the ranges are moved away only in the second.
 */
#include "formats/common/occupied_box_columns.hpp"

#include <utility>

#include "formats/common/covered_columns.hpp"

namespace korvel {

std::optional<std::vector<ChunkPos>> occupied_box_columns(std::vector<ColumnRange> ranges, std::int64_t chunks_x,
                                                          std::int64_t chunks_z, std::uint64_t limit) {
    // Counting first keeps a union far past the limit from being listed up to it.
    if (covered_column_count(ranges, chunks_x, chunks_z) > limit) return std::nullopt;
    std::vector<ChunkPos> columns;
    const Result<void> listed = for_each_covered_column(
        std::move(ranges), chunks_x, chunks_z, [&](std::int32_t cx, std::int32_t cz) -> Result<void> {
            // Tested before the push, so the list cannot outgrow the limit; the error becomes an
            // empty result below.
            if (columns.size() == limit) return make_error("more columns than the limit");
            columns.push_back(ChunkPos{cx, cz});
            return make_ok();
        });
    if (!listed.ok) return std::nullopt;
    return columns;
}

}  // namespace korvel
