#pragma once
// Runs the writer of a target format over an opened structure, through a
// progress-reporting wrapper when the conversion has callbacks or a profile.
#include <filesystem>
#include <functional>

#include "core/options.hpp"
#include "platform/result.hpp"
#include "core/structure.hpp"
#include "blocks/runtime_registry.hpp"

namespace korvel {

using WriterFunction = std::function<Result<void>(const IStructure& source, RuntimeRegistry& registry,
                                                  const std::filesystem::path& output,
                                                  const ConversionOptions& options)>;

// The writer of a target id; empty when the format has none.
WriterFunction writer_for_target(StructureId target);

Result<void> convert_structure(IStructure& source, StructureId target, const std::filesystem::path& output,
                               RuntimeRegistry& registry, const ConversionOptions& options);

// The same, with the writer given; convert_structure passes writer_for_target's.
Result<void> convert_structure_with(IStructure& source, StructureId target, const WriterFunction& writer,
                                    const std::filesystem::path& output, RuntimeRegistry& registry,
                                    const ConversionOptions& options);

}  // namespace korvel
