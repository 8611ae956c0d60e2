#pragma once
// The Java-edition state of a block whose Bedrock block entity says more than
// its block state: the Java edition names a bed's and a banner's colour, a
// flower pot's plant, a floor skull's rotation, a chest's half of a double
// chest, a note block's pitch, a shulker box's facing and whether a piston
// is extended in the block, where Bedrock keeps them in the entity.
#include <cstdint>
#include <functional>
#include <optional>

#include "blocks/block_state.hpp"
#include "blocks/runtime_registry.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel {

// A block beside the entity's own, on its level: its runtime id (air outside
// the structure) and its block entity in Bedrock form, none when it has none.
struct NeighbourBlock {
    std::uint32_t runtime_id = 0;
    std::optional<nbt::tag_compound> entity;
};

// The block `dx` and `dz` steps beside the entity's own.
using BlockBeside = std::function<NeighbourBlock(std::int32_t dx, std::int32_t dz)>;

// The writers' Java state of `runtime_id` with what the Bedrock-form `entity`
// adds (a bed's "color", a banner's "Base", a pot's "PlantBlock", upgraded
// from an old name as a block is, none for an empty pot, a skull's
// "Rotation", a note block's "note", a shulker box's "facing", a piston arm's
// "State", a chest's partner "pairx" and "pairz" when `beside` holds there a
// chest of the same kind and facing whose entity names this chest back);
// empty when the entity changes nothing (with `choice` decided: names none
// of these) or names something whose Java state does not map back to the
// same runtime id.
enum class EntityStateChoice {
    changed,  // the state only where the entity changes it
    decided,  // also where it names what the state already holds (a shulker box facing up)
};
std::optional<BlockState> java_state_with_entity(const RuntimeRegistry& registry, std::uint32_t runtime_id,
                                                 const nbt::tag_compound& entity, const BlockBeside& beside,
                                                 EntityStateChoice choice = EntityStateChoice::changed);

// Whether java_state_with_entity may decide anything for `runtime_id`: its
// Java block is one of those kinds (a bed, a banner, a pot, a skull, a chest,
// a note block, a shulker box, a piston), whatever its entity says.
bool entity_may_decide_java_state(const RuntimeRegistry& registry, std::uint32_t runtime_id);

}  // namespace korvel
