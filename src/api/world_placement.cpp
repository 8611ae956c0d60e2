#include "api/world_placement.hpp"

#include "platform/paths.hpp"

namespace korvel {

// The world target (BedrockWorldAdapter: open, write_to_world, commit or
// discard) is not part of this build yet, so every placement stops here with
// a message that says so, after its source has been opened.
Result<void> place_structure_in_world(const IStructure&, const std::filesystem::path& world, SubChunkPos,
                                      ConversionCallbacks, bool) {
    return make_error("BedrockWorldAdapter 尚未迁移，无法写入 Bedrock world: " + platform::narrow_path_text(world));
}

}  // namespace korvel
