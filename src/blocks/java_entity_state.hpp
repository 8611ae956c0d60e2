#pragma once
// The Java-edition state of a block whose Bedrock block entity says more than
// its block state: the Java edition names a bed's and a banner's colour, a
// flower pot's plant and a floor skull's rotation in the block, where Bedrock
// keeps them in the entity.
#include <cstdint>
#include <optional>

#include "blocks/block_state.hpp"
#include "blocks/runtime_registry.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel {

// The writers' Java state of `runtime_id` with the colour or plant of the
// Bedrock-form `entity` (a bed's "color", a banner's "Base", a pot's
// "PlantBlock", none for an empty pot, a skull's "Rotation"); empty when the
// entity changes nothing or names a colour, plant or rotation whose Java
// state does not map back to the same runtime id.
std::optional<BlockState> java_state_with_entity(const RuntimeRegistry& registry, std::uint32_t runtime_id,
                                                 const nbt::tag_compound& entity);

}  // namespace korvel
