/*
 * Grows running bounds by a command's two corners or by other bounds, so partial results can be
 * combined.
 */
#include "formats/common/command_box.hpp"

namespace korvel {

void CommandBounds::include(const McFunctionCommand& c) {
    grow_bounds(min, max, BlockPos{c.x_min, c.y_min, c.z_min}, BlockPos{c.x_max, c.y_max, c.z_max});
}

void CommandBounds::merge(const CommandBounds& other) { grow_bounds(min, max, other.min, other.max); }

}  // namespace korvel
