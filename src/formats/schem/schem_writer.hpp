#pragma once
// The Schem writer (SchemV1 and SchemV2): pulls one chunk row at a time from
// any structure, encodes its palette indices into a temporary stripe file,
// and merges the stripes layer by layer into the gzip-compressed document.
#include <filesystem>

#include "core/options.hpp"
#include "platform/result.hpp"
#include "core/structure.hpp"
#include "blocks/runtime_registry.hpp"

namespace korvel {

Result<void> write_schem(const IStructure& structure, RuntimeRegistry& registry, StructureId format,
                         const std::filesystem::path& output, const ConversionOptions& options);

}  // namespace korvel
