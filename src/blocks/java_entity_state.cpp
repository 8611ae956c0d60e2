#include "blocks/java_entity_state.hpp"

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "blocks/state_text.hpp"
#include "world_storage/java_block_entity.hpp"
#include "world_storage/java_block_state_entity.hpp"
#include "world_storage/java_dyes.hpp"
#include "world_storage/nbt_members.hpp"

namespace korvel {
namespace {

constexpr long kRotationSteps = 16;
constexpr std::string_view kPottedPrefix = "minecraft:potted_";
constexpr std::string_view kFlowerPot = "minecraft:flower_pot";

bool is_flower_pot(std::string_view name) { return name == kFlowerPot || name.starts_with(kPottedPrefix); }

std::optional<std::string_view> dye_of(const nbt::tag_compound& entity, std::string_view key, bool backwards) {
    const std::optional<std::int64_t> index = integer_member(entity, key);
    if (!index || *index < 0 || *index >= static_cast<std::int64_t>(kJavaDyeNames.size())) return std::nullopt;
    return kJavaDyeNames[static_cast<std::size_t>(backwards ? kJavaDyeNames.size() - 1 - *index : *index)];
}

// "minecraft:<dye>_<rest>" with another dye, or empty when the name starts with none.
std::optional<std::string> recoloured(std::string_view name, std::string_view dye) {
    const std::string_view bare = without_minecraft_namespace(name);
    for (const std::string_view old : kJavaDyeNames) {
        if (bare.size() > old.size() && bare.starts_with(old) && bare[old.size()] == '_') {
            return std::string(kMinecraftNamespace).append(dye).append(bare.substr(old.size()));
        }
    }
    return std::nullopt;
}

std::optional<std::string> java_name_for_entity(std::string_view name, const nbt::tag_compound& entity) {
    if (name.ends_with("_bed")) {
        if (const auto dye = dye_of(entity, "color", false)) return recoloured(name, *dye);
    } else if (name.ends_with("_banner")) {
        if (const auto dye = dye_of(entity, "Base", true)) return recoloured(name, *dye);
    } else if (is_flower_pot(name)) {
        const nbt::tag_compound* plant = compound_member(entity, "PlantBlock");
        const std::string* plant_name = plant != nullptr ? string_member(*plant, "name") : nullptr;
        return plant_name != nullptr ? java_potted_block_of_plant(*plant_name) : std::string(kFlowerPot);
    }
    return std::nullopt;
}

// A floor skull's Java rotation step from the entity's "Rotation" in degrees;
// only blocks with a rotation property and a skull's name have one.
std::optional<std::string> skull_rotation_step(const BlockState& state, const nbt::tag_compound& entity) {
    const std::string_view name = state.name;
    if (!name.ends_with("_skull") && !name.ends_with("_head")) return std::nullopt;
    const std::optional<float> degrees = float_member(entity, "Rotation");
    if (!degrees || !std::isfinite(*degrees)) return std::nullopt;
    const long step = std::lround(*degrees / kDegreesPerRotationStep) % kRotationSteps;
    return std::to_string(step < 0 ? step + kRotationSteps : step);
}

bool set_rotation(BlockState& state, std::string step) {
    for (BlockStateProperty& property : state.states) {
        if (property.name != "rotation") continue;
        if (property.value == step) return false;
        property.value = std::move(step);
        return true;
    }
    return false;
}

}  // namespace

std::optional<BlockState> java_state_with_entity(const RuntimeRegistry& registry, std::uint32_t runtime_id,
                                                 const nbt::tag_compound& entity) {
    std::optional<BlockState> state = registry.find_java_block_state(runtime_id);
    if (!state) return std::nullopt;
    bool changed = false;
    std::optional<std::string> name = java_name_for_entity(normalize_block_name(state->name), entity);
    if (name && *name != normalize_block_name(state->name)) {
        state->name = std::move(*name);
        changed = true;
    }
    if (std::optional<std::string> step = skull_rotation_step(*state, entity)) changed = set_rotation(*state, *step) || changed;
    // The new state must stand for the same Bedrock state, or the entity is not believed.
    if (!changed || registry.find_java_runtime_id(java_state_text(*state)) != runtime_id) return std::nullopt;
    return state;
}

}  // namespace korvel
