#pragma once
// Runtime ids of MCStructure palette entries and the keys of their block
// position data.
#include <cstdint>
#include <optional>
#include <string_view>

#include "blocks/runtime_registry.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel {

// A palette compound {name, states, version} as a runtime id; never registers
// a new one: what nothing resolves becomes unknown_runtime_id.
std::uint32_t resolve_palette_entry(const RuntimeRegistry& registry, const nbt::tag_compound& entry,
                                    std::uint32_t unknown_runtime_id);

// A block_position_data key: an optional "-", then decimal digits only, within int32.
std::optional<std::int32_t> parse_block_index_key(std::string_view key);

}  // namespace korvel
