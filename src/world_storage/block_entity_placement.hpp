#pragma once
// A block entity as it goes into a world or an MCStructure file at its new
// position. Besides its own x, y and z, a Bedrock entity names other cells: a
// chest its partner (pairx, pairz), a moving block its piston (pistonPosX/Y/Z),
// a piston arm the blocks it pushes and breaks (AttachedBlocks, BreakBlocks,
// x y z triples). They move by the same offset as the entity, or the chest
// pairs with nothing and the piston moves the wrong blocks.
#include <optional>

#include "core/value_types.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel {

// `compound` in Bedrock form (Java ones translated) for `position`, with the
// cells it names moved along and a flower pot's plant made a full block
// state of the bound registry. A compound without integer x, y and z keeps
// the cells it names as they are. Its x, y and z are left to the caller,
// whose target decides their type. Empty when a Java kind has no Bedrock form.
std::optional<nbt::tag_compound> placed_block_entity(nbt::tag_compound compound, const BlockPos& position);

}  // namespace korvel
