#pragma once
// A block of the Construction palette: {"namespace", "blockname",
// "properties"} resolved to a runtime id.
#include <cstdint>

#include "blocks/runtime_registry.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel {

// With its properties, else by name alone, else "minecraft:unknown". Fails
// only when the namespace or the block name is no string.
std::uint32_t palette_runtime_id(RuntimeRegistry& registry, const nbt::tag_compound& entry);

}  // namespace korvel
