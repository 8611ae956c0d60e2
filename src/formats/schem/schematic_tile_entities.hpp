#pragma once
// Block entities of Schematic files: the TileEntities list, Java-edition
// compounds with x, y and z relative to the origin, each put in Bedrock form
// as it is read. Saves before 1.11 name the kinds without a namespace
// ("Chest", "Trap", "Control"); they count as the ids that replaced them.
#include <cstdint>
#include <vector>

#include "core/value_types.hpp"
#include "formats/schem/schematic_nbt_scanner.hpp"

namespace korvel {

// The most bytes one tile entity may take in the file: more than a chest of
// written books, as the game itself sends no larger block entity.
inline constexpr std::uint64_t kMaxSchematicTileEntityBytes = std::uint64_t{2} << 20;
// The most tile entities a list may hold: each is read whole, so a small
// file repeating one could take minutes; no more than this are read in well
// under a minute, and a real file holds far fewer.
inline constexpr std::int32_t kMaxSchematicTileEntities = 1 << 24;

// Reads a TileEntities list payload: each compound with integer x, y and z
// (within int32) and a kind with a Bedrock form becomes a BlockEntity at
// that position with its Bedrock bytes, a later one at a position replacing
// the earlier in its place; every other element is left out.
// While read, each entity counts against `budget` at its node in the
// position index, its slot in the list and its bytes; what the list handed
// back holds comes off it. Fails with nbt::io::input_error when a tile
// entity is larger than kMaxSchematicTileEntityBytes, the list is longer
// than kMaxSchematicTileEntities or the entities pass the budget.
std::vector<BlockEntity> read_schematic_tile_entities(SchematicNbtScanner& scanner, std::uint64_t& budget);

}  // namespace korvel
