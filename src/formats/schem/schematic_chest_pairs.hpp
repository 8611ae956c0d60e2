#pragma once
// Schematic files of saves before 1.13 keep no chest half: the game's own
// upgrade pairs a chest with the one chest of the same kind and facing beside
// it, to its left or right, and leaves single a chest with two such
// neighbours or none, or whose neighbour has another. Their Bedrock entities
// name the partner as the Java readers' entities do.
#include <cstdint>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/value_types.hpp"
#include "formats/schem/legacy_cells.hpp"

namespace korvel {

// Gives every chest of `cells` that pairs the Bedrock entity naming its
// partner: the entity at its cell in `entities` (positions relative to the
// cells' origin) grows the pair, a chest without one gains one. What the
// list of pairs, the grown bytes and the new entities' slots take as
// allocated comes off `budget`; past it std::length_error.
void pair_legacy_chests(const LegacyCells& cells, const RuntimeRegistry& registry, std::vector<BlockEntity>& entities,
                        std::uint64_t& budget);

}  // namespace korvel
