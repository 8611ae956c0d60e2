#pragma once
// The block state of a runtime identifier, through the process-wide resolver.
#include <cstdint>
#include <optional>

#include "world_storage/block_state_nbt.hpp"

namespace Delvane {

// None when no resolver is installed or it does not know the identifier.
std::optional<BlockState> lookupBlockState(std::uint32_t runtimeId);

}  // namespace Delvane
