#pragma once
// The block entities of a KBDX file: JSON objects turned into little-endian
// NBT compounds the game reads (command blocks, containers, signs, and a
// generic copy of plain members for the rest).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "nbt/tree_footprint.hpp"

namespace korvel {

// Integers within int32, finite numbers in range truncated toward zero;
// empty for a missing member and anything else.
std::optional<std::int32_t> json_int32_field(const nlohmann::json& object, const char* name);

// The game's block-entity id of a block or block-entity name; empty when it has none here.
std::string kbdx_block_entity_id(std::string_view id_text);

// One element of "BlockEntityData" as a compound with an empty root name;
// empty when the element yields no tag. The tree counts in the allowance while
// it is made and is given back once serialised; past the allowance the tree
// refusal is thrown.
std::vector<std::uint8_t> kbdx_block_entity_nbt(const nlohmann::json& element, nbt::TreeAllowance& allowance);

}  // namespace korvel
