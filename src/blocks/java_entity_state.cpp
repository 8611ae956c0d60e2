#include "blocks/java_entity_state.hpp"

#include <array>
#include <string>
#include <string_view>

#include "blocks/state_text.hpp"
#include "world_storage/nbt_members.hpp"

namespace korvel {
namespace {

// The dyes in the order of their Java-edition index, which a Bedrock bed's
// colour follows and a Bedrock banner's base follows backwards.
constexpr std::array<std::string_view, 16> kDyes = {"white", "orange", "magenta", "light_blue", "yellow", "lime",
                                                    "pink",  "gray",   "light_gray", "cyan",     "purple", "blue",
                                                    "brown", "green",  "red",        "black"};

constexpr std::string_view kPottedPrefix = "minecraft:potted_";
constexpr std::string_view kFlowerPot = "minecraft:flower_pot";

std::optional<std::string_view> dye_of(const nbt::tag_compound& entity, std::string_view key, bool backwards) {
    const std::optional<std::int64_t> index = integer_member(entity, key);
    if (!index || *index < 0 || *index >= static_cast<std::int64_t>(kDyes.size())) return std::nullopt;
    return kDyes[static_cast<std::size_t>(backwards ? kDyes.size() - 1 - *index : *index)];
}

// "minecraft:<dye>_<rest>" with another dye, or empty when the name starts with none.
std::optional<std::string> recoloured(std::string_view name, std::string_view dye) {
    const std::string_view bare = without_minecraft_namespace(name);
    for (const std::string_view old : kDyes) {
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
    } else if (name == kFlowerPot) {
        const nbt::tag_compound* plant = compound_member(entity, "PlantBlock");
        const std::string* plant_name = plant != nullptr ? string_member(*plant, "name") : nullptr;
        if (plant_name != nullptr) return std::string(kPottedPrefix).append(without_minecraft_namespace(*plant_name));
    }
    return std::nullopt;
}

}  // namespace

std::optional<BlockState> java_state_with_entity(const RuntimeRegistry& registry, std::uint32_t runtime_id,
                                                 const nbt::tag_compound& entity) {
    std::optional<BlockState> state = registry.find_java_block_state(runtime_id);
    if (!state) return std::nullopt;
    std::optional<std::string> name = java_name_for_entity(normalize_block_name(state->name), entity);
    if (!name || *name == normalize_block_name(state->name)) return std::nullopt;
    state->name = std::move(*name);
    // The new name must stand for the same Bedrock state, or the entity is not believed.
    if (registry.find_java_runtime_id(java_state_text(*state)) != runtime_id) return std::nullopt;
    return state;
}

}  // namespace korvel
