#include "world_storage/java_block_state_entity.hpp"

#include <array>
#include <charconv>
#include <exception>
#include <memory>
#include <sstream>
#include <cstdint>
#include <string>
#include <utility>

#include "nbt/io/stream_reader.hpp"
#include "nbt/nbt_tags.hpp"
#include "world_storage/block_entity_nbt.hpp"
#include "world_storage/java_block_entity.hpp"
#include "world_storage/java_dyes.hpp"
#include "world_storage/java_item_stack.hpp"
#include "world_storage/nbt_members.hpp"

namespace korvel {
namespace {

using nbt::tag_compound;

constexpr std::string_view kPottedNamePrefix = "potted_";
constexpr std::string_view kEmptyPot = "flower_pot";
constexpr std::int32_t kLastRotationStep = 15;

struct SkullBlock {
    std::string_view floor;
    std::string_view wall;
    std::int8_t bedrock_type;
};

constexpr std::array<SkullBlock, 7> kSkullBlocks{{
    {"skeleton_skull", "skeleton_wall_skull", 0},
    {"wither_skeleton_skull", "wither_skeleton_wall_skull", 1},
    {"zombie_head", "zombie_wall_head", 2},
    {"player_head", "player_wall_head", 3},
    {"creeper_head", "creeper_wall_head", 4},
    {"dragon_head", "dragon_wall_head", 5},
    {"piglin_head", "piglin_wall_head", 6},
}};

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

// The dye of "<dye><suffix>" names ("red_bed" with "_bed").
std::optional<std::int32_t> dye_before(std::string_view name, std::string_view suffix) {
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) return std::nullopt;
    return java_dye_index(name.substr(0, name.size() - suffix.size()));
}

std::optional<std::int32_t> banner_dye(std::string_view name) {
    if (auto dye = dye_before(name, "_wall_banner")) return dye;
    return dye_before(name, "_banner");
}

const SkullBlock* skull_block(std::string_view name) {
    for (const SkullBlock& skull : kSkullBlocks) {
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
    const SkullBlock& skull = *skull_block(name);
    out.put("SkullType", skull.bedrock_type);
    if (name != skull.floor) return;
    const std::optional<std::string_view> rotation = java_property(java_block, "rotation");
    std::int32_t step = -1;
    if (!rotation || std::from_chars(rotation->data(), rotation->data() + rotation->size(), step).ec != std::errc{}) return;
    if (step >= 0 && step <= kLastRotationStep) out.put("Rotation", static_cast<float>(step) * kDegreesPerRotationStep);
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

// An empty pot's entity says it holds nothing, which its Bedrock block cannot.
void add_no_plant(std::string_view, std::string_view, tag_compound&) {}

struct StateInEntity {
    std::string_view java_id;
    std::string_view bedrock_id;
    void (*add_fields)(std::string_view name, std::string_view java_block, tag_compound& out);
};

std::optional<StateInEntity> state_in_entity(std::string_view name) {
    if (dye_before(name, "_bed")) return StateInEntity{"minecraft:bed", "Bed", add_bed_colour};
    if (banner_dye(name)) return StateInEntity{"minecraft:banner", "Banner", add_banner_base};
    if (skull_block(name) != nullptr) return StateInEntity{"minecraft:skull", "Skull", add_skull_type_and_rotation};
    if (name == kEmptyPot) return StateInEntity{"minecraft:flower_pot", "FlowerPot", add_no_plant};
    if (name.size() > kPottedNamePrefix.size() && name.starts_with(kPottedNamePrefix)) return StateInEntity{"minecraft:flower_pot", "FlowerPot", add_potted_plant};
    return std::nullopt;
}

std::unique_ptr<tag_compound> readable_compound(const std::vector<std::uint8_t>& bytes) {
    try {
        std::istringstream input(std::string(bytes.begin(), bytes.end()), std::ios::binary);
        return nbt::io::stream_reader(input, endian::little).read_compound().second;
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

std::string java_potted_block_of_plant(std::string_view bedrock_plant) {
    std::string_view plant = without_minecraft_namespace(bedrock_plant);
    for (const PlantRename& rename : kPlantRenames) {
        if (rename.bedrock == plant) plant = rename.java;
    }
    return std::string(kMinecraftNamespace).append(kPottedNamePrefix).append(plant);
}

bool java_block_needs_bedrock_entity(std::string_view java_block) {
    return state_in_entity(bare_block_name(java_block)).has_value();
}

std::optional<tag_compound> bedrock_block_entity_of_java_block(std::string_view java_block, const tag_compound* java) {
    const std::string_view name = bare_block_name(java_block);
    const std::optional<StateInEntity> state = state_in_entity(name);
    if (java == nullptr && !state) return std::nullopt;
    tag_compound source = java != nullptr ? *java : tag_compound();
    if (string_member(source, "id") == nullptr) {
        source.put("id", state ? std::string(state->java_id) : java_block_entity_id_of_block(name));
    }
    std::optional<tag_compound> out = block_entity_for_bedrock(std::move(source));
    const std::string* id = out ? string_member(*out, "id") : nullptr;
    if (state && id != nullptr && *id == state->bedrock_id) state->add_fields(name, java_block, *out);
    return out;
}

std::optional<std::vector<std::uint8_t>> bedrock_entity_bytes_of_java_block(std::string_view java_block,
                                                                           const std::vector<std::uint8_t>* java_bytes) {
    const std::unique_ptr<tag_compound> java = java_bytes != nullptr ? readable_compound(*java_bytes) : nullptr;
    const std::optional<tag_compound> bedrock = bedrock_block_entity_of_java_block(java_block, java.get());
    if (!bedrock) return std::nullopt;
    try {
        return nbt_to_le_bytes(*bedrock);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace korvel
