#pragma once
// A flower pot's plant as the game stores it in the pot's block entity:
// {name, states, version}, every state of the block present.
#include <cstdint>

#include "nbt/tag_compound.hpp"

namespace korvel {

// Makes `plant` the block `runtime_id` of the calling thread's resolver: its
// name, every one of its states (those `plant` already names keep their
// value) and its version. False, and `plant` unchanged, when the resolver
// does not know the identifier.
bool put_plant_state(nbt::tag_compound& plant, std::uint32_t runtime_id);

}  // namespace korvel
