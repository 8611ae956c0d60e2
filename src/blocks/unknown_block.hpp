#pragma once
// The fallback of readers whose block names the registry cannot resolve.
#include <cstdint>

#include "blocks/runtime_registry.hpp"

namespace korvel {

// The runtime id of "minecraft:unknown": looked up, else registered as a state
// without properties, version 0. Never fails.
std::uint32_t unknown_block_runtime_id(RuntimeRegistry& registry);

}  // namespace korvel
