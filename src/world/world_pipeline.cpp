#include "world/world_pipeline.hpp"

namespace korvel {

Result<void> write_structure_to_world(const IStructure&, WorldTarget&, SubChunkPos, ConversionCallbacks) {
    return make_error("world pipeline is not available yet");
}

}  // namespace korvel
