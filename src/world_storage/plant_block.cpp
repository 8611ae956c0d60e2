/*
 * Rewrites a plant compound from the state the resolver holds for a runtime id. The block's own
 * property list decides which states appear, the compound's old states supply values where they
 * have them, and the new states are built aside before the compound is touched.
 */
#include "world_storage/plant_block.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "nbt/nbt_tags.hpp"
#include "world_storage/block_resolver.hpp"
#include "world_storage/block_state_nbt.hpp"
#include "world_storage/nbt_members.hpp"

namespace korvel {
namespace {

using nbt::tag_compound;

// The number is narrowed to the width its type names; a type not listed here is written as a
// string.
std::unique_ptr<nbt::tag> property_tag(const Delvane::BlockState::Property& property) {
    switch (property.type) {
        case Delvane::kPropertyByte: return std::make_unique<nbt::tag_byte>(static_cast<std::int8_t>(property.number));
        case Delvane::kPropertyShort: return std::make_unique<nbt::tag_short>(static_cast<std::int16_t>(property.number));
        case Delvane::kPropertyInt: return std::make_unique<nbt::tag_int>(static_cast<std::int32_t>(property.number));
        case Delvane::kPropertyLong: return std::make_unique<nbt::tag_long>(property.number);
        default: return std::make_unique<nbt::tag_string>(property.text);
    }
}

const nbt::tag* given_state(const tag_compound& states, std::string_view name) {
    const auto found = states.find(name);
    return found != states.end() && found->second ? &found->second.get() : nullptr;
}

}  // namespace

bool put_plant_state(tag_compound& plant, std::uint32_t runtime_id) {
    const std::optional<Delvane::detail::NativeBlockState> state =
        Delvane::BlockResolverCache::current().cachedStateForRuntimeId(runtime_id);
    if (!state) return false;
    const tag_compound* given = compound_member(plant, "states");
    tag_compound states;
    // Walking the block's properties, not the given ones, drops a given state that this block does
    // not have.
    for (const Delvane::BlockState::Property& property : Delvane::detail::toBlockStateProperties(state->states)) {
        const nbt::tag* named = given != nullptr ? given_state(*given, property.name) : nullptr;
        // A given value is cloned because its tag still belongs to `plant`, and it keeps its own
        // tag type.
        states.put(property.name, named != nullptr ? named->clone() : property_tag(property));
    }
    plant.put("name", state->name);
    // Replaces the compound that `given` points into, so `given` must not be used after this.
    plant.put("states", std::move(states));
    plant.put("version", state->version);
    return true;
}

}  // namespace korvel
