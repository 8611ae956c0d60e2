#pragma once
// The IBImport writer's generic path: one materialised column as command
// lines, looked up block by block with a per-worker state-text cache.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "blocks/runtime_registry.hpp"
#include "core/value_types.hpp"
#include "formats/command_streams/ibimport_command_text.hpp"

namespace korvel {

// The column box x0..x1-1, 0..ny-1, z0..z1-1 in structure coordinates; air is never written.
void write_chunk_commands(StringWriter& writer, const ChunkData& column, const RuntimeRegistry& registry, int x0,
                          int x1, int z0, int z1, int ny, std::unordered_map<std::uint32_t, std::string>& cache);

}  // namespace korvel
