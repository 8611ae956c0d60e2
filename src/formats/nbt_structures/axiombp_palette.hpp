#pragma once
// Java-edition palette entries of a blueprint region as runtime identifiers.
#include <cstdint>

#include "blocks/runtime_registry.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel {

struct AxiomPaletteBlock {
    std::uint32_t runtime_id = 0;
    bool waterlogged = false;  // still water in the cell's second layer
};

// {"Name", "Properties"} through the Java-edition tables (exact, then the
// nearest match), then the Bedrock-edition names, then "minecraft:unknown",
// which is registered when the registry lacks it. Never fails.
AxiomPaletteBlock resolve_axiom_palette_entry(RuntimeRegistry& registry, const nbt::tag_compound& entry);

}  // namespace korvel
