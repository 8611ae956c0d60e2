#pragma once
// Turns a path and a catalogue id into an opened structure object: builds the
// format family's class, hands it the open options it understands and reads.
#include <filesystem>
#include <functional>
#include <memory>

#include "core/options.hpp"
#include "platform/result.hpp"
#include "core/structure.hpp"
#include "blocks/runtime_registry.hpp"

namespace korvel {

using StructureHandle = std::unique_ptr<IStructure>;

// Detects the format of the path, then opens it as that format.
Result<StructureHandle> open_structure(const std::filesystem::path& path, RuntimeRegistry& registry,
                                       const OpenOptions& options);

Result<StructureHandle> open_structure_as(const std::filesystem::path& path, StructureId id,
                                          RuntimeRegistry& registry, const OpenOptions& options);

// Builds the (unread) structure of an id with its options applied; empty
// when the id has no reader class.
using StructureBuilder = std::function<StructureHandle(StructureId)>;

// Reads a built structure; a failed read destroys it at once (releasing its
// spool files and open worlds) and returns the reader's text unchanged.
Result<StructureHandle> read_built_structure(StructureHandle structure, const std::filesystem::path& path);

// The two Schem layouts share an extension and a container: tries the
// detected layout first, then the other one, and keeps the first error, but
// for a layout complaint of an attempt the file's layout does not match.
Result<StructureHandle> read_schem_layouts(const std::filesystem::path& path, StructureId detected,
                                           const StructureBuilder& build);

}  // namespace korvel
