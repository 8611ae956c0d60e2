#pragma once
// A Bedrock block as the game keeps it in NBT, {name, states, version}: a
// structure's palette entry, the plant inside a pot's block entity. Read the
// one way Bedrock blocks are, so an old name comes up as the game reads it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "blocks/block_state.hpp"
#include "blocks/runtime_registry.hpp"
#include "nbt/tag_compound.hpp"
#include "nbt/value.hpp"

namespace korvel {

// A block-state property from a byte, short, int, long or string tag; any other type gives none.
std::optional<BlockStateProperty> property_from_tag(const std::string& name, const nbt::value& value);

// The properties of the compound's "states", in its order; members of other types are left out.
std::vector<BlockStateProperty> bedrock_compound_properties(const nbt::tag_compound& block);

// The runtime id of the compound's block, upgraded from the version it was
// saved with (the oldest when it has none); empty when it has no name or
// nothing resolves it. Never registers.
std::optional<std::uint32_t> resolve_bedrock_compound(const RuntimeRegistry& registry, const nbt::tag_compound& block);

}  // namespace korvel
