#pragma once
// The chunk columns a box of a structure covers, inclusive, in
// 64-bit chunk coordinates so an offset never wraps a box into other columns.
#include <cstdint>
#include <limits>

namespace korvel {

struct ColumnRange {
    std::int64_t x0 = 0;
    std::int64_t x1 = 0;
    std::int64_t z0 = 0;
    std::int64_t z1 = 0;
};

// Number of columns in the range, saturating.
inline std::uint64_t column_count(const ColumnRange& r) {
    const auto nx = static_cast<std::uint64_t>(r.x1 - r.x0 + 1);
    const auto nz = static_cast<std::uint64_t>(r.z1 - r.z0 + 1);
    if (nz != 0 && nx > std::numeric_limits<std::uint64_t>::max() / nz) return std::numeric_limits<std::uint64_t>::max();
    return nx * nz;
}

}  // namespace korvel
