#pragma once
// Places an opened structure into a Bedrock world folder or archive: opens
// the world target, lets the structure write itself at the origin, then
// commits, or discards on failure. The archive progress, when set, follows the
// extraction and the packing of an archive world.
#include <filesystem>

#include "core/options.hpp"
#include "platform/result.hpp"
#include "core/structure.hpp"

namespace korvel {

struct ArchiveProgress {
    StageProgress extracting;
    StageProgress packing;
};

Result<void> place_structure_in_world(const IStructure& structure, const std::filesystem::path& world,
                                      SubChunkPos origin, WorldWriteOptions options,
                                      ArchiveProgress archive_progress = {});

}  // namespace korvel
