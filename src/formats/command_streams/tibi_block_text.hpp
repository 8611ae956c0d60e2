#pragma once
// TIBI block texts ("name[k=v,...]" with an optional trailing word) and
// property texts (a legacy data value) as runtime identifiers.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "blocks/block_state.hpp"
#include "blocks/runtime_registry.hpp"

namespace korvel {

// Empty text: no properties; a malformed list: nothing.
std::optional<std::vector<BlockStateProperty>> parse_tibi_state_list(std::string_view text);

// Legacy data value first, then the state list, then the bare name, then
// "minecraft:unknown", then air; never registers anything.
std::uint32_t resolve_tibi_block(std::string_view block_text, std::string_view property_text,
                                 const RuntimeRegistry& registry);

}  // namespace korvel
