#pragma once
// Coordinates and sizes are computed in 64 bits and stored as int32; these
// name the range a computed value has to fit before it is stored.
#include <cstdint>
#include <limits>

namespace korvel {

inline constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// The widest max - min of a bounds axis: its size, max - min + 1, still fits int32.
inline constexpr std::int64_t kMaxBoundsSpan = kInt32Max - 1;

constexpr bool fits_int32(std::int64_t v) { return v >= kInt32Min && v <= kInt32Max; }

}  // namespace korvel
