#pragma once
// The generic structure-to-world pipeline: the default placement of every
// structure into a world target.
#include "api/options.hpp"
#include "api/result.hpp"
#include "api/value_types.hpp"

namespace korvel {

class IStructure;
class WorldTarget;

Result<void> write_structure_to_world(const IStructure& structure, WorldTarget& target, SubChunkPos origin,
                                      ConversionCallbacks callbacks);

}  // namespace korvel
