#pragma once
// Places an opened structure into a Bedrock world folder or archive: opens
// the world target, lets the structure write itself at the origin, then
// commits, or discards on failure.
#include <filesystem>

#include "core/options.hpp"
#include "platform/result.hpp"
#include "core/structure.hpp"

namespace korvel {

Result<void> place_structure_in_world(const IStructure& structure, const std::filesystem::path& world,
                                      SubChunkPos origin, ConversionCallbacks callbacks, bool allow_temporary_spool);

}  // namespace korvel
