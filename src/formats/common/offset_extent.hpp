#pragma once
// The size bookkeeping of structures that keep a base size: the blocks move by
// the signed offset while the reported size grows by its absolute value.
#include "core/value_types.hpp"

namespace korvel {

struct OffsetExtent {
    Size size;       // base_size plus |offset| per axis, capped at the int32 range
    Size base_size;
    BlockPos offset;

    void set_offset(BlockPos new_offset);
};

}  // namespace korvel
