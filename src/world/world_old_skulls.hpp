#pragma once
// The heads a world saved before 1.21.40 keeps as old skulls: its subchunks
// name every head minecraft:skull and its block entities say which head.
#include <cstdint>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/value_types.hpp"
#include "platform/result.hpp"
#include "world/bedrock_world_adapter.hpp"

namespace korvel {

// Gives each old skull of `column`, chunk `pos` of the world loaded with
// world subchunk heights as keys, the head its Skull entity names. Only a
// column holding a skeleton skull has its block entities read, and only a
// subchunk where one has a Skull entity of another kind its stored palette,
// within `soft_memory_budget`.
Result<void> give_old_skulls_their_heads(BedrockWorldAdapter& world, const RuntimeRegistry& registry, ChunkPos pos,
                                         ChunkData& column, std::uint64_t soft_memory_budget);

// The same for the stored palettes of chunk `pos` (world subchunk heights),
// which targets of palettes read as the world stores them: a cell of an old
// skull whose Skull entity names another head takes a palette entry of that
// head. Only a column whose palettes name an old skull has its block
// entities read.
Result<void> give_old_skulls_their_heads(BedrockWorldAdapter& world, const RuntimeRegistry& registry, ChunkPos pos,
                                         std::vector<StoredSubChunkPalette>& stored, std::uint64_t soft_memory_budget);

}  // namespace korvel
