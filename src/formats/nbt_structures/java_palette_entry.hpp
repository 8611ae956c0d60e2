#pragma once
// Java-edition palette entries of the writers that export block states for
// the Java edition (Litematic, AxiomBP): the state of a runtime id, its
// palette compound and the key that tells two entries apart.
#include <cstdint>
#include <string>

#include "blocks/block_state.hpp"
#include "blocks/runtime_registry.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel {

// The Java-edition state of the runtime id, "minecraft:air" when it has none;
// a name without a namespace gets "minecraft:". The waterlogged property
// says whether the id is marked as standing in water.
BlockState java_block_state_for(const RuntimeRegistry& registry, std::uint32_t runtime_id);

// {Name, Properties}: Properties only when the state has some, each value a
// string tag holding its Java-edition text, as the game stores block states.
nbt::tag_compound palette_entry_tag(const BlockState& state);

// The name, then per property in ascending name order a zero byte, the name,
// the type byte and the value: equal keys are one palette entry.
std::string palette_key(const BlockState& state);

}  // namespace korvel
