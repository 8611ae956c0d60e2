#pragma once
// Java-edition palette entries of a blueprint region as runtime identifiers.
#include <cstdint>
#include <optional>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel {

struct AxiomPaletteBlock {
    std::uint32_t runtime_id = 0;
    bool waterlogged = false;  // still water in the cell's second layer
    // The Bedrock block entity (little-endian bytes) of a block whose Bedrock
    // form keeps part of its Java state in one: a bed's colour, a chest's half.
    std::optional<std::vector<std::uint8_t>> entity;
};

// {"Name", "Properties"} through the Java-edition tables (exact, then the
// nearest match), then the Bedrock-edition names, then "minecraft:unknown",
// which is registered when the registry lacks it; with the Bedrock entity the
// Java state gives. Never fails.
AxiomPaletteBlock resolve_axiom_palette_entry(RuntimeRegistry& registry, const nbt::tag_compound& entry);

}  // namespace korvel
