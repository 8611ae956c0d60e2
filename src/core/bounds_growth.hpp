#pragma once
// Growing a bounding box, held as its two corners, to take in one more block
// or box.
#include <algorithm>
#include <array>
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

// A corner in 64 bits, for boxes whose far side may pass the int32 range
// before the caller checks it.
using WideCorner = std::array<std::int64_t, 3>;

constexpr void grow_bounds(WideCorner& min, WideCorner& max, const WideCorner& low, const WideCorner& high) {
    for (std::size_t axis = 0; axis < min.size(); ++axis) {
        min[axis] = std::min(min[axis], low[axis]);
        max[axis] = std::max(max[axis], high[axis]);
    }
}

}  // namespace korvel
