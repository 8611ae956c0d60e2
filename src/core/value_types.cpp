/*
 * Works out grid sizes, volumes and chunk positions from 32-bit block extents. The arithmetic runs
 * in 64 bits or behind a division check, so extreme extents end at a cap instead of wrapping.
 */
#include "core/value_types.hpp"

#include <limits>

namespace korvel {

namespace {
std::int32_t chunk_count(std::int32_t extent) {
    // An empty or negative extent covers no chunk; otherwise a started chunk counts whole: 16
    // gives 1, 17 gives (17 + 15) / 16 = 2.
    if (extent <= 0) return 0;
    return static_cast<std::int32_t>((static_cast<std::int64_t>(extent) + 15) / 16);
}
std::int32_t capped_extent(std::int32_t base, std::int32_t offset, bool& capped) {
    // Widened before negating, because the magnitude of INT32_MIN does not fit 32 bits.
    const std::int64_t magnitude = offset < 0 ? -std::int64_t{offset} : std::int64_t{offset};
    const std::int64_t sum = std::int64_t{base} + magnitude;
    if (sum <= std::numeric_limits<std::int32_t>::max()) return static_cast<std::int32_t>(sum);
    // Set but never cleared here, so one flag gathers all three axes.
    capped = true;
    return std::numeric_limits<std::int32_t>::max();
}
}  // namespace

std::int32_t chunk_count_x(const Size& size) { return chunk_count(size.x); }
std::int32_t chunk_count_z(const Size& size) { return chunk_count(size.z); }

std::int64_t saturating_volume(const Size& size) {
    if (size.x <= 0 || size.y <= 0 || size.z <= 0) return 0;
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t x = size.x, y = size.y, z = size.z;
    if (max / y < x) return max;
    const std::int64_t xy = x * y;
    // Divides first, since computing xy * z to test it could already overflow.
    if (max / z < xy) return max;
    return xy * z;
}

Size extent_with_offset(const Size& base, const BlockPos& offset, bool* capped) {
    bool hit = false;
    const Size extent{capped_extent(base.x, offset.x, hit), capped_extent(base.y, offset.y, hit),
                      capped_extent(base.z, offset.z, hit)};
    if (capped) *capped = hit;
    return extent;
}

ChunkPos chunk_pos_of_block(const BlockPos& pos) {
    return ChunkPos{static_cast<std::int32_t>(floor_div16(pos.x)), static_cast<std::int32_t>(floor_div16(pos.z))};
}

}  // namespace korvel
