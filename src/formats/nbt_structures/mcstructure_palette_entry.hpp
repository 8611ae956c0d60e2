#pragma once
// Runtime ids of MCStructure palette entries and the keys of their block
// position data.
#include <cstdint>
#include <optional>
#include <string_view>

#include "blocks/runtime_registry.hpp"
#include "nbt/tag_compound.hpp"
#include "platform/result.hpp"

namespace korvel {

// A palette compound {name, states, version} as a runtime id. What the mapping
// tables do not know (an add-on's block) keeps its own name, states and
// version; an error only once a context keeps too many of those.
Result<std::uint32_t> resolve_palette_entry(RuntimeRegistry& registry, const nbt::tag_compound& entry);

// A block_position_data key: an optional "-", then decimal digits only, within int32.
std::optional<std::int32_t> parse_block_index_key(std::string_view key);

}  // namespace korvel
