#pragma once
// Any structure as a blueprint of the Java-edition building mod: 16x16x16
// regions of Java-edition states, their block data gzipped into a spool file
// first, then the container around metadata and block data.
#include <filesystem>

#include "blocks/runtime_registry.hpp"
#include "core/options.hpp"
#include "core/structure.hpp"

namespace korvel {

// An existing output is replaced only once the new file is complete.
Result<void> write_axiombp(const IStructure& structure, RuntimeRegistry& registry, const std::filesystem::path& path,
                           const ConversionOptions& options);

}  // namespace korvel
