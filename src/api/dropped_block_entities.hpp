#pragma once
// The block entities of a conversion's source that its target does not keep,
// counted in one place for every target: most writers write none, a few keep
// some kinds, the Java writers those whose content they write into the block,
// MCStructure keeps them all.
#include <cstdint>

#include "core/structure.hpp"
#include "platform/result.hpp"

namespace korvel {

// Visits the source's block entities in batches of columns sized by
// `budget`, asking each only its id and, for the Java targets, whether a few
// members hold something, which a source answers without putting the entity
// in Bedrock form where it can; unless the target keeps them all: then 0
// without reading any. An entity at a cell of no block (a structure void) is
// kept only by such a target.
Result<std::uint64_t> count_dropped_block_entities(const IStructure& source, StructureId target,
                                                   std::uint64_t budget);

// Whether the target writes the items of block entities it keeps (MCStructure,
// FuHong): only there is an item the game has no form for left out on its
// own; a target that writes none leaves out the item's block entity whole,
// which the count above holds, though its writer read the item to choose a
// block.
bool target_writes_items(StructureId target);

}  // namespace korvel
