#include "blocks/java_entity_state.hpp"

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "blocks/bedrock_block_compound.hpp"
#include "blocks/state_text.hpp"
#include "core/waterlogged_cells.hpp"
#include "world_storage/java_block_entity.hpp"
#include "world_storage/java_block_state_entity.hpp"
#include "world_storage/java_dyes.hpp"
#include "world_storage/java_facings.hpp"
#include "world_storage/nbt_members.hpp"
#include "world_storage/piston_arm_state.hpp"

namespace korvel {
namespace {

constexpr long kRotationSteps = 16;
constexpr std::string_view kPottedPrefix = "minecraft:potted_";
constexpr std::string_view kFlowerPot = "minecraft:flower_pot";
constexpr std::string_view kNoteBlock = "minecraft:note_block";
constexpr std::string_view kShulkerBox = "shulker_box";
constexpr std::string_view kLeftHalf = "left";
constexpr std::string_view kRightHalf = "right";

bool is_flower_pot(std::string_view name) { return name == kFlowerPot || name.starts_with(kPottedPrefix); }
bool is_bed(std::string_view name) { return name.ends_with("_bed"); }
bool is_banner(std::string_view name) { return name.ends_with("_banner"); }
bool is_skull(std::string_view name) { return name.ends_with("_skull") || name.ends_with("_head"); }
bool is_shulker_box(std::string_view name) { return name.ends_with(kShulkerBox); }
bool is_chest(std::string_view name) { return name == "minecraft:chest" || name == "minecraft:trapped_chest"; }
bool is_piston(std::string_view name) { return name == "minecraft:piston" || name == "minecraft:sticky_piston"; }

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

// The Java pot of the entity's plant, read as the game reads a block: an old
// name ("red_flower" with its "flower_type") comes up through the same upgrade
// as the blocks; a plant nothing resolves keeps its own name.
std::string java_pot_of_plant(const RuntimeRegistry& registry, const nbt::tag_compound& entity) {
    const nbt::tag_compound* plant = compound_member(entity, "PlantBlock");
    const std::string* plant_name = plant != nullptr ? string_member(*plant, "name") : nullptr;
    if (plant_name == nullptr) return std::string(kFlowerPot);
    const std::optional<std::uint32_t> id = resolve_bedrock_compound(registry, *plant);
    const std::optional<BlockState> current = id ? registry.find_block_state(unmarked_block_id(*id)) : std::nullopt;
    return java_potted_block_of_plant(current ? current->name : *plant_name);
}

std::optional<std::string> java_name_for_entity(const RuntimeRegistry& registry, std::string_view name,
                                                const nbt::tag_compound& entity) {
    if (is_bed(name)) {
        if (const auto dye = dye_of(entity, "color", false)) return recoloured(name, *dye);
    } else if (is_banner(name)) {
        if (const auto dye = dye_of(entity, "Base", true)) return recoloured(name, *dye);
    } else if (is_flower_pot(name)) {
        return java_pot_of_plant(registry, entity);
    }
    return std::nullopt;
}

// A floor skull's Java rotation step from the entity's "Rotation" in degrees;
// only blocks with a rotation property and a skull's name have one.
std::optional<std::string> skull_rotation_step(const BlockState& state, const nbt::tag_compound& entity) {
    if (!is_skull(state.name)) return std::nullopt;
    const std::optional<float> degrees = float_member(entity, "Rotation");
    if (!degrees || !std::isfinite(*degrees)) return std::nullopt;
    const long step = std::lround(*degrees / kDegreesPerRotationStep) % kRotationSteps;
    return std::to_string(step < 0 ? step + kRotationSteps : step);
}

std::optional<std::string_view> property_value(const BlockState& state, std::string_view key) {
    for (const BlockStateProperty& property : state.states) {
        if (property.name == key) return property.value;
    }
    return std::nullopt;
}

// Whether the state had property `key` with another value, now `value`.
bool set_property(BlockState& state, std::string_view key, std::string_view value) {
    for (BlockStateProperty& property : state.states) {
        if (property.name != key) continue;
        if (property.value == value) return false;
        property.value = std::string(value);
        return true;
    }
    return false;
}

// set_property for a true-or-false property, written as its type keeps it.
bool set_flag_property(BlockState& state, std::string_view key, bool value) {
    for (const BlockStateProperty& property : state.states) {
        if (property.name != key) continue;
        if (property.type == BlockStatePropertyType::byte_value) return set_property(state, key, value ? "1" : "0");
        return set_property(state, key, value ? "true" : "false");
    }
    return false;
}

// Coordinates wrap as the int32 fields the game keeps, so their difference does too.
std::optional<std::int32_t> step_between(const nbt::tag_compound& entity, std::string_view from, std::string_view to) {
    const std::optional<std::int64_t> start = integer_member(entity, from);
    const std::optional<std::int64_t> end = integer_member(entity, to);
    if (!start || !end) return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*end - *start));
}

// Whether the entity names as its partner the chest `dx` and `dz` steps away.
bool names_partner_at(const nbt::tag_compound& entity, std::int32_t dx, std::int32_t dz) {
    return step_between(entity, "x", "pairx") == dx && step_between(entity, "z", "pairz") == dz;
}

// The Java half of a chest the entity pairs (pairx, pairz, in the frame of its
// own x and z): "left" when the partner lies a quarter turn clockwise of its
// facing, seen from above, "right" the other way. A partner that is not a
// chest of the same kind and facing right beside it, or whose entity does not
// name this chest back, leaves the chest alone: Java shows a half without its
// other half as a broken chest.
std::optional<std::string_view> chest_half(const RuntimeRegistry& registry, const BlockState& state,
                                           const nbt::tag_compound& entity, const BlockBeside& beside) {
    if (!is_chest(state.name)) return std::nullopt;
    const std::optional<std::string_view> facing_name = property_value(state, "facing");
    const JavaFacing* facing = facing_name ? java_facing_named(*facing_name) : nullptr;
    const JavaFacing* side = facing != nullptr ? clockwise_of(*facing) : nullptr;
    const std::optional<std::int32_t> dx = step_between(entity, "x", "pairx");
    const std::optional<std::int32_t> dz = step_between(entity, "z", "pairz");
    if (side == nullptr || !dx || !dz) return std::nullopt;
    const bool left = *dx == side->dx && *dz == side->dz;
    if (!left && (*dx != -side->dx || *dz != -side->dz)) return std::nullopt;
    const NeighbourBlock partner = beside(*dx, *dz);
    const std::optional<BlockState> partner_state = registry.find_java_block_state(partner.runtime_id);
    if (!partner_state || normalize_block_name(partner_state->name) != state.name ||
        property_value(*partner_state, "facing") != facing_name)
        return std::nullopt;
    if (!partner.entity || !names_partner_at(*partner.entity, -*dx, -*dz)) return std::nullopt;
    return left ? kLeftHalf : kRightHalf;
}

std::optional<std::string> note_pitch(const BlockState& state, const nbt::tag_compound& entity) {
    if (state.name != kNoteBlock) return std::nullopt;
    const std::optional<std::int64_t> note = integer_member(entity, "note");
    if (!note || *note < 0 || *note > kLastNotePitch) return std::nullopt;
    return std::to_string(*note);
}

std::optional<std::string_view> shulker_facing(const BlockState& state, const nbt::tag_compound& entity) {
    if (!is_shulker_box(state.name)) return std::nullopt;
    const std::optional<std::int64_t> number = integer_member(entity, "facing");
    const JavaFacing* facing = number ? java_facing_of_bedrock(*number) : nullptr;
    if (facing == nullptr) return std::nullopt;
    return facing->java;
}

// A piston's `extended` from where its arm entity says the arm is.
std::optional<bool> piston_extension(const BlockState& state, const nbt::tag_compound& entity) {
    const std::string* id = string_member(entity, "id");
    if (!is_piston(state.name) || id == nullptr || *id != "PistonArm") return std::nullopt;
    const std::optional<std::int64_t> arm = integer_member(entity, "State");
    return arm ? java_extended_of_arm(*arm) : std::nullopt;
}

}  // namespace

bool entity_may_decide_java_state(const RuntimeRegistry& registry, std::uint32_t runtime_id) {
    const std::optional<BlockState> state = registry.find_java_block_state(runtime_id);
    if (!state) return false;
    const std::string name = normalize_block_name(state->name);
    return is_bed(name) || is_banner(name) || is_flower_pot(name) || is_skull(name) || is_chest(name) ||
           name == kNoteBlock || is_shulker_box(name) || is_piston(name);
}

std::optional<BlockState> java_state_with_entity(const RuntimeRegistry& registry, std::uint32_t runtime_id,
                                                 const nbt::tag_compound& entity, const BlockBeside& beside,
                                                 EntityStateChoice choice) {
    std::optional<BlockState> state = registry.find_java_block_state(runtime_id);
    if (!state) return std::nullopt;
    state->name = normalize_block_name(state->name);
    bool changed = false, decided = false;
    const auto decide = [&](bool changes) {
        decided = true;
        changed = changes || changed;
    };
    if (std::optional<std::string> name = java_name_for_entity(registry, state->name, entity)) {
        const bool renamed = *name != state->name;
        state->name = std::move(*name);
        decide(renamed);
    }
    if (std::optional<std::string> step = skull_rotation_step(*state, entity)) decide(set_property(*state, "rotation", *step));
    if (const auto half = chest_half(registry, *state, entity, beside)) decide(set_property(*state, "type", *half));
    if (const auto note = note_pitch(*state, entity)) decide(set_property(*state, "note", *note));
    if (const auto facing = shulker_facing(*state, entity)) decide(set_property(*state, "facing", *facing));
    if (const auto extended = piston_extension(*state, entity)) decide(set_flag_property(*state, "extended", *extended));
    const bool wanted = choice == EntityStateChoice::changed ? changed : decided;
    // The new state must stand for the same Bedrock state, or the entity is not believed.
    if (!wanted || registry.find_java_runtime_id(java_state_text(*state)) != runtime_id) return std::nullopt;
    return state;
}

}  // namespace korvel
