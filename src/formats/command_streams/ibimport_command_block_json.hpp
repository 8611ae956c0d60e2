#pragma once
// The second segment the IBImport writer produces: one JSON object per
// command block of the source, from its block entity and the block under it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/value_types.hpp"

namespace korvel {

// The object's compact text for a block entity at structure position
// (x, y, z) whose block is `runtime_id`; nothing when the NBT is not a
// command block. Throws the NBT reader's errors.
std::optional<std::string> command_block_json(const std::vector<std::uint8_t>& nbt, BlockPos position,
                                              std::uint32_t runtime_id, const RuntimeRegistry& registry);

// True when the bytes are a compound whose "id" is "CommandBlock".
bool is_command_block_nbt(const std::vector<std::uint8_t>& nbt);

// The block entities the writer keeps, by their id: command blocks only.
bool ibimport_keeps_block_entity(std::string_view id);

}  // namespace korvel
