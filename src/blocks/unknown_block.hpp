#pragma once
// The fallback of readers whose block names the registry cannot resolve.
#include <cstdint>
#include <string_view>

#include "blocks/runtime_registry.hpp"

namespace korvel {

// The runtime id of "minecraft:unknown": looked up, else registered as a state
// without properties, version 0. Never fails.
std::uint32_t unknown_block_runtime_id(RuntimeRegistry& registry);

// A Bedrock block text with its data value, else "minecraft:unknown":
// unresolvable names never fail a read.
std::uint32_t resolve_block_or_unknown(RuntimeRegistry& registry, std::string_view name, std::uint16_t data);

}  // namespace korvel
