#pragma once
// Schematic files of saves before 1.13 keep whether a piston is extended in
// its data value (8 and up) and no entity beside it, where Bedrock keeps it
// in the arm entity the game holds beside every piston. Each piston gets the
// arm the Java readers make of a piston block, out or in as its data says.
#include <cstdint>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/value_types.hpp"
#include "formats/schem/schematic_legacy_cells.hpp"

namespace korvel {

// Gives every piston and sticky piston of `cells` that has no entity in
// `entities` (positions relative to the cells' origin) its `PistonArm`.
// What the list of pistons, the new entities' bytes and slots take as
// allocated comes off `budget`; past it std::length_error.
void give_legacy_piston_arms(const LegacyCells& cells, const RuntimeRegistry& registry,
                             std::vector<BlockEntity>& entities, std::uint64_t& budget);

}  // namespace korvel
