#pragma once
// Growing a bounding box, held as its two corners, to take in one more block
// or box.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/value_types.hpp"

namespace korvel {

// The corners of a box that holds nothing yet: the first position grown into
// it becomes both corners.
inline constexpr BlockPos kEmptyBoundsMin{std::numeric_limits<std::int32_t>::max(),
                                          std::numeric_limits<std::int32_t>::max(),
                                          std::numeric_limits<std::int32_t>::max()};
inline constexpr BlockPos kEmptyBoundsMax{std::numeric_limits<std::int32_t>::min(),
                                          std::numeric_limits<std::int32_t>::min(),
                                          std::numeric_limits<std::int32_t>::min()};

// Grows the box from `min` to `max` so that it also holds `low`..`high`.
constexpr void grow_bounds(BlockPos& min, BlockPos& max, const BlockPos& low, const BlockPos& high) {
    min = BlockPos{std::min(min.x, low.x), std::min(min.y, low.y), std::min(min.z, low.z)};
    max = BlockPos{std::max(max.x, high.x), std::max(max.y, high.y), std::max(max.z, high.z)};
}

constexpr void grow_bounds(BlockPos& min, BlockPos& max, const BlockPos& position) {
    grow_bounds(min, max, position, position);
}

}  // namespace korvel
