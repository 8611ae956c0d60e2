#pragma once
// Writes any structure as an MCStructure file for the game to load: both
// block layers, the palette of their states and the block entities.
#include <filesystem>

#include "blocks/runtime_registry.hpp"
#include "core/options.hpp"
#include "core/structure.hpp"

namespace korvel {

// The whole source is read in one chunk request; an existing output is
// replaced only once the new file is complete.
Result<void> write_mcstructure(const IStructure& structure, RuntimeRegistry& registry,
                               const std::filesystem::path& path, const ConversionOptions& options);

}  // namespace korvel
