#pragma once
// Java-edition palette entries of a blueprint region as runtime identifiers.
#include <cstdint>

#include "blocks/runtime_registry.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel {

// {"Name", "Properties"} through the Java-edition tables (exact, then the
// nearest match), then the Bedrock-edition names, then "minecraft:unknown",
// which is registered when the registry lacks it. Never fails.
std::uint32_t resolve_axiom_palette_entry(RuntimeRegistry& registry, const nbt::tag_compound& entry);

}  // namespace korvel
