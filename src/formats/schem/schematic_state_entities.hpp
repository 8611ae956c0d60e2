#pragma once
// Saves before 1.13 keep some of a block apart from where Bedrock keeps it:
// a shulker box's facing in the data value alone, and a skull's kind and
// standing rotation in its tile entity, where Bedrock keeps the facing in
// the entity and the kind in the block; and beds saved before 1.12 have no
// tile entity, as every bed was red. Each such cell gets the Bedrock entity
// its block and tile entity give together, as the Java readers' blocks get
// theirs, and a skull the Bedrock block of its kind.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/value_types.hpp"
#include "formats/schem/schematic_legacy_cells.hpp"

namespace korvel {

// The Bedrock block of each cell whose tile entity changes the block its
// pair resolves to, by cell index.
using LegacyCellBlocks = std::unordered_map<std::uint64_t, std::uint32_t>;

// Gives every cell of `cells` whose Java block keeps part of itself in the
// Bedrock entity that entity (`entities`, positions relative to the cells'
// origin): a cell with a tile entity keeps what that says and gains what its
// block alone says; a cell without one gains the entity of its block alone.
// Returns the Bedrock block of each skull whose tile entity names its kind.
// What the new entities, the grown bytes and the returned blocks take comes
// off `budget`; past it std::length_error.
LegacyCellBlocks give_legacy_state_entities(const LegacyCells& cells, const RuntimeRegistry& registry,
                                            std::vector<BlockEntity>& entities, std::uint64_t& budget);

}  // namespace korvel
