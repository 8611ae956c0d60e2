#include "formats/common/offset_extent.hpp"

namespace korvel {

void OffsetExtent::set_offset(BlockPos new_offset) {
    offset = new_offset;
    // Summed in 64 bits and capped, so a far offset cannot wrap the size negative.
    size = extent_with_offset(base_size, new_offset);
}

}  // namespace korvel
