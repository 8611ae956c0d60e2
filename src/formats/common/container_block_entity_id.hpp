#pragma once
// The block-entity id of a container block, which a block entity placed with
// that block must carry to keep its items in Bedrock worlds.
#include <string>
#include <string_view>

namespace korvel {

// Exact namespaced names only; every name of 11 or more characters holding
// "shulker_box" is a shulker box. Empty for any other block.
std::string container_block_entity_id(std::string_view block_name);

// True for the block-entity ids that function gives.
bool is_container_block_entity_id(std::string_view id);

}  // namespace korvel
