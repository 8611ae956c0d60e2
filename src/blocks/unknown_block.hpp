#pragma once
// The fallback of readers whose block names the registry cannot resolve.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "blocks/runtime_registry.hpp"
#include "platform/result.hpp"

namespace korvel {

// The runtime id of "minecraft:unknown": looked up, else registered as a state
// without properties, version 0. Never fails.
std::uint32_t unknown_block_runtime_id(RuntimeRegistry& registry);

// A Bedrock block text with its data value, else "minecraft:unknown":
// unresolvable names never fail a read.
std::uint32_t resolve_block_or_unknown(RuntimeRegistry& registry, std::string_view name, std::uint16_t data);

// Why a block state the mapping tables do not know was not kept.
inline constexpr std::string_view kUnmappedStatesLimitError =
    "映射表未知的方块状态超过上限（每个上下文 16 MiB）";

// A Bedrock state the mapping tables do not know (an add-on's block) by its
// own name and states, so that Bedrock targets write it back; an error once a
// context keeps too many.
Result<std::uint32_t> keep_unmapped_block(RuntimeRegistry& registry, BlockState state);

// A block every reader of names finds by text (`resolve_bedrock_block`); else a
// name of an add-on's own namespace, as Bedrock writers write it, kept by that
// name with the states as the text types them, at the tables' version. Empty
// for a name of the game's that nothing resolves: the reader's own fallback.
// An error only once a context keeps too many unknown states.
Result<std::optional<std::uint32_t>> resolve_named_block(RuntimeRegistry& registry, std::string_view name,
                                                         std::span<const BlockStateProperty> properties,
                                                         std::optional<std::uint16_t> data = std::nullopt);

}  // namespace korvel
