#include "world_storage/java_block_state_entity.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <memory>
#include <cstdint>
#include <string>
#include <utility>

#include "nbt/nbt_tags.hpp"
#include "world_storage/block_entity_nbt.hpp"
#include "world_storage/java_block_entity.hpp"
#include "world_storage/java_dyes.hpp"
#include "world_storage/java_facings.hpp"
#include "world_storage/java_item_stack.hpp"
#include "world_storage/nbt_members.hpp"
#include "world_storage/piston_arm_state.hpp"
#include "world_storage/skull_kinds.hpp"

namespace korvel {
namespace {

using nbt::tag_compound;

constexpr std::string_view kPottedNamePrefix = "potted_";
constexpr std::string_view kEmptyPot = "flower_pot";
constexpr std::string_view kShulkerBox = "shulker_box";
constexpr std::int32_t kLastRotationStep = 15;
constexpr std::int16_t kNoPotion = -1;

struct PlantRename {
    std::string_view java;
    std::string_view bedrock;
};

// Potted plants whose Bedrock block is named apart from their Java one.
constexpr std::array<PlantRename, 3> kPlantRenames{{
    {"azalea_bush", "azalea"},
    {"dead_bush", "deadbush"},
    {"flowering_azalea_bush", "flowering_azalea"},
}};

std::string_view bare_block_name(std::string_view java_block) {
    return without_minecraft_namespace(java_block.substr(0, java_block.find('[')));
}

// The value of property `key` of a block text, empty when the text has none.
std::optional<std::string_view> java_property(std::string_view java_block, std::string_view key) {
    const std::size_t open = java_block.find('[');
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view rest = java_block.substr(open + 1);
    if (rest.ends_with(']')) rest.remove_suffix(1);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view pair = rest.substr(0, comma);
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == key) return pair.substr(equals + 1);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

std::optional<std::int32_t> java_integer_property(std::string_view java_block, std::string_view key) {
    const std::optional<std::string_view> text = java_property(java_block, key);
    std::int32_t value = 0;
    if (!text || std::from_chars(text->data(), text->data() + text->size(), value).ec != std::errc{}) return std::nullopt;
    return value;
}

// The dye of "<dye><suffix>" names ("red_bed" with "_bed").
std::optional<std::int32_t> dye_before(std::string_view name, std::string_view suffix) {
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) return std::nullopt;
    return java_dye_index(name.substr(0, name.size() - suffix.size()));
}

std::optional<std::int32_t> banner_dye(std::string_view name) {
    if (auto dye = dye_before(name, "_wall_banner")) return dye;
    return dye_before(name, "_banner");
}

const SkullKind* skull_block(std::string_view name) {
    for (const SkullKind& skull : kSkullKinds) {
        if (skull.floor == name || skull.wall == name) return &skull;
    }
    return nullptr;
}

void add_bed_colour(std::string_view name, std::string_view, tag_compound& out) {
    out.put("color", static_cast<std::int8_t>(*dye_before(name, "_bed")));
}

void add_banner_base(std::string_view name, std::string_view, tag_compound& out) {
    out.put("Base", bedrock_dye_of_java(*banner_dye(name)));
}

// A wall skull's direction is in its Bedrock block; a floor skull's 16 steps are in the entity.
void add_skull_type_and_rotation(std::string_view name, std::string_view java_block, tag_compound& out) {
    const SkullKind& skull = *skull_block(name);
    out.put("SkullType", skull.skull_type);
    if (name != skull.floor) return;
    const std::optional<std::int32_t> step = java_integer_property(java_block, "rotation");
    if (step && *step >= 0 && *step <= kLastRotationStep) {
        out.put("Rotation", static_cast<float>(*step) * kDegreesPerRotationStep);
    }
}

std::string bedrock_plant_name(std::string_view java_plant) {
    for (const PlantRename& rename : kPlantRenames) {
        if (rename.java == java_plant) return std::string(kMinecraftNamespace).append(rename.bedrock);
    }
    return bedrock_item_name(java_plant);
}

void add_potted_plant(std::string_view name, std::string_view, tag_compound& out) {
    tag_compound plant;
    plant.put("name", bedrock_plant_name(name.substr(kPottedNamePrefix.size())));
    plant.put("states", tag_compound());
    out.put("PlantBlock", std::move(plant));
}

// An empty pot's entity says it holds nothing, which its Bedrock block
// cannot; a lodestone's entity has nothing but its id.
void add_nothing_more(std::string_view, std::string_view, tag_compound&) {}

// Java keeps a note block's pitch in its block, Bedrock in the entity.
void add_note_pitch(std::string_view, std::string_view java_block, tag_compound& out) {
    const std::optional<std::int32_t> note = java_integer_property(java_block, "note");
    out.put("note", static_cast<std::int8_t>(note && *note >= 0 && *note <= kLastNotePitch ? *note : 0));
}

const JavaFacing* facing_of(std::string_view java_block) {
    const std::optional<std::string_view> facing = java_property(java_block, "facing");
    return facing ? java_facing_named(*facing) : nullptr;
}

// A shulker box opens towards its facing (up when the text names none).
void add_shulker_facing(std::string_view, std::string_view java_block, tag_compound& out) {
    const JavaFacing* facing = facing_of(java_block);
    out.put("facing", facing != nullptr ? facing->bedrock : kJavaFacingUp.bedrock);
}

// A Java double chest's halves name their side: the left half's partner lies
// a quarter turn clockwise of its facing, the right half's the other way.
// The right half holds the upper rows in Java and leads the Bedrock pair.
// The chest has no position yet: it is written as standing at 0 0 0 with its
// partner beside it, and placing the entity moves both to its cell.
void add_chest_pair(std::string_view, std::string_view java_block, tag_compound& out) {
    const std::optional<std::string_view> type = java_property(java_block, "type");
    const JavaFacing* facing = facing_of(java_block);
    const JavaFacing* side = facing != nullptr ? clockwise_of(*facing) : nullptr;
    if (!type || side == nullptr || (*type != "left" && *type != "right")) return;
    const std::int32_t sign = *type == "left" ? 1 : -1;
    for (const char* axis : {"x", "y", "z"}) out.put(axis, std::int32_t{0});
    out.put("pairlead", byte_flag(*type == "right"));
    out.put("pairx", sign * side->dx);
    out.put("pairz", sign * side->dz);
}

// The arm's state as the game keeps it beside a resting piston: fully out or in.
void add_piston_arm(std::string_view name, std::string_view java_block, tag_compound& out) {
    const bool extended = java_property(java_block, "extended") == std::optional<std::string_view>("true");
    const std::int8_t state = extended ? kPistonArmOut : kPistonArmIn;
    const float progress = extended ? 1.0f : 0.0f;
    out.put("AttachedBlocks", nbt::tag_list());
    out.put("BreakBlocks", nbt::tag_list());
    out.put("LastProgress", progress);
    out.put("Progress", progress);
    out.put("NewState", state);
    out.put("State", state);
    out.put("Sticky", byte_flag(name == "sticky_piston"));
    out.put("isMovable", byte_flag(!extended));
}

// The liquid is in the Bedrock block; the entity holds no potion.
void add_cauldron_fields(std::string_view, std::string_view, tag_compound& out) {
    out.put("Items", nbt::tag_list());
    out.put("PotionId", kNoPotion);
    out.put("PotionType", kNoPotion);
}

bool is_shulker_box(std::string_view name) {
    return name == kShulkerBox || (name.ends_with(kShulkerBox) && dye_before(name, "_shulker_box").has_value());
}

bool is_cauldron(std::string_view name) {
    return name == "cauldron" || name == "water_cauldron" || name == "lava_cauldron" || name == "powder_snow_cauldron";
}

// What a block text puts in its Bedrock entity. `java_id` is the Java entity
// the block has, empty for blocks Java keeps without one (the game's Bedrock
// worlds hold an entity beside every such block).
struct StateInEntity {
    std::string_view java_id;
    std::string_view bedrock_id;
    void (*add_fields)(std::string_view name, std::string_view java_block, tag_compound& out);
};

std::optional<StateInEntity> state_in_entity(std::string_view name) {
    if (dye_before(name, "_bed")) return StateInEntity{"minecraft:bed", "Bed", add_bed_colour};
    if (banner_dye(name)) return StateInEntity{"minecraft:banner", "Banner", add_banner_base};
    if (skull_block(name) != nullptr) return StateInEntity{"minecraft:skull", "Skull", add_skull_type_and_rotation};
    if (name == kEmptyPot) return StateInEntity{"minecraft:flower_pot", "FlowerPot", add_nothing_more};
    if (name.size() > kPottedNamePrefix.size() && name.starts_with(kPottedNamePrefix)) return StateInEntity{"minecraft:flower_pot", "FlowerPot", add_potted_plant};
    if (name == "note_block") return StateInEntity{"minecraft:note_block", "Music", add_note_pitch};
    if (is_shulker_box(name)) return StateInEntity{"minecraft:shulker_box", "ShulkerBox", add_shulker_facing};
    if (name == "chest") return StateInEntity{"minecraft:chest", "Chest", add_chest_pair};
    if (name == "trapped_chest") return StateInEntity{"minecraft:trapped_chest", "Chest", add_chest_pair};
    if (name == "piston" || name == "sticky_piston") return StateInEntity{{}, "PistonArm", add_piston_arm};
    if (is_cauldron(name)) return StateInEntity{{}, "Cauldron", add_cauldron_fields};
    if (name == "lodestone") return StateInEntity{{}, "Lodestone", add_nothing_more};
    return std::nullopt;
}

// The entity of a block Java keeps without one.
tag_compound entity_of_block_alone(const StateInEntity& state) {
    tag_compound out;
    out.put("id", std::string(state.bedrock_id));
    out.put("isMovable", byte_flag(true));
    return out;
}

}  // namespace

std::string java_potted_block_of_plant(std::string_view bedrock_plant) {
    std::string_view plant = without_minecraft_namespace(bedrock_plant);
    for (const PlantRename& rename : kPlantRenames) {
        if (rename.bedrock == plant) plant = rename.java;
    }
    return std::string(kMinecraftNamespace).append(kPottedNamePrefix).append(plant);
}

std::optional<std::string> java_skull_block(std::int64_t skull_type, const JavaFacing* wall, std::int32_t rotation) {
    const SkullKind* skull = skull_kind_of_type(skull_type);
    if (skull == nullptr) return std::nullopt;
    std::string text = std::string(kMinecraftNamespace).append(wall != nullptr ? skull->wall : skull->floor);
    if (wall != nullptr) return text.append("[facing=").append(wall->java).append("]");
    return text.append("[rotation=").append(std::to_string(std::clamp(rotation, 0, kLastRotationStep))).append("]");
}

bool java_block_needs_bedrock_entity(std::string_view java_block) {
    return state_in_entity(bare_block_name(java_block)).has_value();
}

std::optional<tag_compound> bedrock_block_entity_of_java_block(std::string_view java_block, const tag_compound* java) {
    const std::string_view name = bare_block_name(java_block);
    const std::optional<StateInEntity> state = state_in_entity(name);
    if (java == nullptr && !state) return std::nullopt;
    if (state && state->java_id.empty()) {
        tag_compound out = entity_of_block_alone(*state);
        state->add_fields(name, java_block, out);
        return out;
    }
    tag_compound source = java != nullptr ? *java : tag_compound();
    if (string_member(source, "id") == nullptr) {
        source.put("id", state ? std::string(state->java_id) : java_block_entity_id_of_block(name));
    }
    std::optional<tag_compound> out = block_entity_for_bedrock(std::move(source));
    const std::string* id = out ? string_member(*out, "id") : nullptr;
    if (state && id != nullptr && *id == state->bedrock_id) state->add_fields(name, java_block, *out);
    return out;
}

std::optional<tag_compound> bedrock_entity_tree_of_java_block(std::string_view java_block,
                                                              const std::vector<std::uint8_t>* java_bytes) {
    const std::unique_ptr<tag_compound> java = java_bytes != nullptr ? readable_le_compound(*java_bytes) : nullptr;
    return bedrock_block_entity_of_java_block(java_block, java.get());
}

std::optional<std::vector<std::uint8_t>> bedrock_entity_bytes_of_java_block(std::string_view java_block,
                                                                           const std::vector<std::uint8_t>* java_bytes) {
    const std::optional<tag_compound> bedrock = bedrock_entity_tree_of_java_block(java_block, java_bytes);
    if (!bedrock) return std::nullopt;
    try {
        return nbt_to_le_bytes(*bedrock);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Follows bedrock_block_entity_of_java_block: an entity without a string id
// takes the block's, and a namespaced id names the kind.
std::optional<ToldBedrockEntity> told_bedrock_entity(std::string_view java_block, const BlockEntityGlance* java) {
    const std::string_view name = bare_block_name(java_block);
    const std::optional<StateInEntity> state = state_in_entity(name);
    if (java == nullptr && !state) return ToldBedrockEntity{};
    if (state && state->java_id.empty()) return ToldBedrockEntity{state->bedrock_id};
    if (java == nullptr) return ToldBedrockEntity{bedrock_id_of_java_id(state->java_id)};
    if (java->has_id) {
        if (java->id.find(':') == std::string_view::npos) return std::nullopt;
        return ToldBedrockEntity{bedrock_id_of_java_id(java->id), true};
    }
    const std::string block_id = state ? std::string(state->java_id) : java_block_entity_id_of_block(name);
    return ToldBedrockEntity{bedrock_id_of_java_id(block_id), true};
}

}  // namespace korvel
