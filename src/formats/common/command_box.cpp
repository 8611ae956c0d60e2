#include "formats/common/command_box.hpp"

#include <algorithm>

namespace korvel {

void CommandBounds::include(const McFunctionCommand& c) {
    min_x = std::min(min_x, c.x_min);
    min_y = std::min(min_y, c.y_min);
    min_z = std::min(min_z, c.z_min);
    max_x = std::max(max_x, c.x_max);
    max_y = std::max(max_y, c.y_max);
    max_z = std::max(max_z, c.z_max);
}

void CommandBounds::merge(const CommandBounds& o) {
    min_x = std::min(min_x, o.min_x);
    min_y = std::min(min_y, o.min_y);
    min_z = std::min(min_z, o.min_z);
    max_x = std::max(max_x, o.max_x);
    max_y = std::max(max_y, o.max_y);
    max_z = std::max(max_z, o.max_z);
}

}  // namespace korvel
