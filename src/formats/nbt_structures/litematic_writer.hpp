#pragma once
// Any structure as a Litematic file of one region, its blocks as Java-edition
// states packed into 64-bit words.
#include <filesystem>

#include "blocks/runtime_registry.hpp"
#include "core/options.hpp"
#include "core/structure.hpp"

namespace korvel {

// An existing output is replaced only once the new file is complete.
Result<void> write_litematic(const IStructure& structure, RuntimeRegistry& registry, const std::filesystem::path& path,
                             const ConversionOptions& options);

}  // namespace korvel
