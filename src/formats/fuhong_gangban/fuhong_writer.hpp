#pragma once
// Writes any structure as a FuHong V4 file (JSON text) or V5 file (the same
// text enciphered and zlib-compressed): one palette, one chunk object, and
// one entry per (block text, aux) pair listing its positions.
#include <filesystem>

#include "core/options.hpp"
#include "core/structure.hpp"

namespace korvel {

class RuntimeRegistry;

Result<void> write_fuhong(const IStructure& structure, RuntimeRegistry& registry, StructureId target,
                          const std::filesystem::path& output, const ConversionOptions& options);

}  // namespace korvel
