#pragma once
// The block entities GangBan documents carry: a V1/V2 "cmds" object, a V5-V7
// command object or items array following a block, and the NBT text at the end
// of a V3/V4 block array. Each becomes little-endian NBT bytes of one compound.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/default_memory_budget.hpp"

namespace korvel {

using BlockEntityBytes = std::vector<std::uint8_t>;

// Each tree counts, with the JSON it is made of, against max_tree_bytes (the
// call's budget) and throws the tree refusal past it.

// Throws "cmds is not an object", or the JSON library's type error for a member of the wrong type.
BlockEntityBytes build_gangban_command_block(const nlohmann::json& cmds,
                                             std::uint64_t max_tree_bytes = kDefaultSoftMemoryBudget);
// A stream block's command object; mode is the block's secondary value. Unusable members take their defaults.
BlockEntityBytes build_gangban_command_block(const nlohmann::json& command, std::int32_t mode,
                                             std::uint64_t max_tree_bytes = kDefaultSoftMemoryBudget);
// A stream block's items; none when there is no container id and no item.
std::optional<BlockEntityBytes> build_gangban_items(std::string_view block_name, const nlohmann::json& items,
                                                    std::uint64_t max_tree_bytes = kDefaultSoftMemoryBudget);
// Elements 5 and 6 of a V3/V4 block array ("nbt", text); none when absent or when the text does not parse.
// A text whose tree passes max_tree_bytes (the call's budget) throws the parser's refusal.
std::optional<BlockEntityBytes> gangban_block_array_nbt(const nlohmann::json& block_array,
                                                        std::uint64_t max_tree_bytes);

}  // namespace korvel
