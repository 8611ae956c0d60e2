#include "world_storage/block_entity_placement.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "nbt/nbt_tags.hpp"
#include "world_storage/block_resolver.hpp"
#include "world_storage/java_block_entity.hpp"
#include "world_storage/nbt_members.hpp"
#include "world_storage/plant_block.hpp"

namespace korvel {
namespace {

using nbt::tag_compound;
using nbt::tag_type;

struct Offset {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t z = 0;
};

constexpr std::array<std::string_view, 2> kPistonCellLists{"AttachedBlocks", "BreakBlocks"};

// Coordinates far off the world wrap as the int32 fields the game keeps.
std::int32_t moved(std::int64_t value, std::int64_t by) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value + by));
}

// From where the compound says it stands to `position`; none when it does
// not say, as then nothing tells where the cells it names were.
Offset offset_to(const tag_compound& compound, const BlockPos& position) {
    const auto x = integer_member(compound, "x");
    const auto y = integer_member(compound, "y");
    const auto z = integer_member(compound, "z");
    if (!x || !y || !z) return Offset{};
    return Offset{position.x - *x, position.y - *y, position.z - *z};
}

// A present integer field moved; other types are left as they are.
void move_field(tag_compound& compound, std::string_view key, std::int64_t by) {
    const std::optional<std::int64_t> value = integer_member(compound, key);
    if (value) compound.put(std::string(key), moved(*value, by));
}

// x y z triples of an int list.
void move_cell_list(tag_compound& compound, std::string_view key, const Offset& by) {
    const auto found = compound.find(key);
    if (found == compound.end() || !found->second || found->second.get().get_type() != tag_type::List) return;
    auto& list = found->second.get().as<nbt::tag_list>();
    if (list.el_type() != tag_type::Int) return;
    const std::array<std::int64_t, 3> axes{by.x, by.y, by.z};
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto& value = list[i].as<nbt::tag_int>();
        value.set(moved(value.get(), axes[i % axes.size()]));
    }
}

void move_named_cells(tag_compound& compound, const Offset& by) {
    if (by.x == 0 && by.y == 0 && by.z == 0) return;
    move_field(compound, "pairx", by.x);
    move_field(compound, "pairz", by.z);
    move_field(compound, "pistonPosX", by.x);
    move_field(compound, "pistonPosY", by.y);
    move_field(compound, "pistonPosZ", by.z);
    for (const std::string_view key : kPistonCellLists) move_cell_list(compound, key, by);
}

// A pot's plant as the game stores it: every state of the block, those the
// entity names kept, the rest at the block's default, and the version. A
// plant that already has its version, or that the registry does not know,
// is left as it is.
void complete_plant_block(tag_compound& entity) {
    const auto found = entity.find("PlantBlock");
    if (found == entity.end() || !found->second || found->second.get().get_type() != tag_type::Compound) return;
    auto& plant = found->second.get().as<tag_compound>();
    const std::string* name = string_member(plant, "name");
    if (name == nullptr || plant.has_key("version")) return;
    const std::optional<std::uint32_t> id = Delvane::BlockResolverCache::current().resolveDefaultRuntimeId(*name);
    if (id) put_plant_state(plant, *id);
}

}  // namespace

std::optional<tag_compound> placed_block_entity(tag_compound compound, const BlockPos& position) {
    std::optional<tag_compound> bedrock = block_entity_for_bedrock(std::move(compound));
    if (!bedrock) return bedrock;
    move_named_cells(*bedrock, offset_to(*bedrock, position));
    complete_plant_block(*bedrock);
    return bedrock;
}

}  // namespace korvel
