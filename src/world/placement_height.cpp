/*
 * Refuses a placement whose vertical span of subchunks leaves the Overworld, naming the first one
 * outside.
 */
#include "world/placement_height.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "world/subchunk_encoder.hpp"
#include "world/world_chunk_sink.hpp"

namespace korvel {

Result<void> check_placement_height(SubChunkPos origin, Size size) {
    const std::int64_t lowest = origin.y;
    // Floor division of the top block, which lies at or above the corner.
    const std::int64_t highest = lowest + (std::int64_t{size.y} - 1) / 16;
    std::int64_t outside = 0;
    if (lowest < kLowestSubChunkY) {
        outside = lowest;
    } else if (highest > kHighestSubChunkY) {
        // With origin.y 18 and size.y 40, highest is 18 + 39 / 16 = 20, so 20 is named; an origin
        // already above, say 25, names itself.
        outside = std::max<std::int64_t>(lowest, kHighestSubChunkY + 1);
    } else {
        return make_ok();
    }
    return make_error("目标 subchunk 超出 Overworld 高度范围: " + chunk_detail(origin.x, origin.z) +
                      ",subY=" + std::to_string(outside));
}

}  // namespace korvel
