#pragma once
// The block entities of a conversion's source that its target does not keep,
// counted in one place for every target: most writers write none, a few keep
// some kinds, the Java writers those whose content they write into the block,
// MCStructure keeps them all.
#include <cstdint>

#include "core/structure.hpp"
#include "platform/result.hpp"

namespace korvel {

// Reads the source's block entities in batches of columns sized by `budget`,
// looking at each entity's bytes in place (its id and, for the Java targets,
// a few members) without building its tree; unless the target keeps them
// all: then 0 without reading any.
Result<std::uint64_t> count_dropped_block_entities(const IStructure& source, StructureId target,
                                                   std::uint64_t budget);

}  // namespace korvel
