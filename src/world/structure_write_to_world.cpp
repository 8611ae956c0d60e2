#include <utility>

#include "core/structure.hpp"
#include "world/world_pipeline.hpp"

namespace korvel {

// The frame declares the default placement; the generic world pipeline is it.
Result<void> IStructure::write_to_world(WorldTarget& target, SubChunkPos origin, WorldWriteOptions callbacks) const {
    return write_structure_to_world(*this, target, origin, std::move(callbacks));
}

}  // namespace korvel
