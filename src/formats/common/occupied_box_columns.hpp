#pragma once
// The occupied columns of a box-keeping structure: the union of the column
// ranges its boxes cover, listed only while it stays small.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/value_types.hpp"
#include "core/column_range.hpp"

namespace korvel {

// The columns of the union of `ranges` inside the grid of chunks_x by
// chunks_z, ascending by z then x; nothing when there are more than `limit`.
std::optional<std::vector<ChunkPos>> occupied_box_columns(std::vector<ColumnRange> ranges, std::int64_t chunks_x,
                                                          std::int64_t chunks_z, std::uint64_t limit);

}  // namespace korvel
