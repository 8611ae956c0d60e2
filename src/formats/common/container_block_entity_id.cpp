/*
 * Maps a container's block name to its block-entity id, and tells whether an id is one of those
 * results. Both directions use the same table and the same shulker box constant, so an id added to
 * the table is recognised by both.
 */
#include "formats/common/container_block_entity_id.hpp"

#include <array>
#include <utility>

namespace korvel {
namespace {

// Lit and unlit furnaces share an id, as do plain and trapped chests, so an id does not lead back
// to a single block name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kContainerIds{{
    {"minecraft:blast_furnace", "BlastFurnace"},
    {"minecraft:lit_blast_furnace", "BlastFurnace"},
    {"minecraft:furnace", "Furnace"},
    {"minecraft:lit_furnace", "Furnace"},
    {"minecraft:smoker", "Smoker"},
    {"minecraft:lit_smoker", "Smoker"},
    {"minecraft:chest", "Chest"},
    {"minecraft:trapped_chest", "Chest"},
    {"minecraft:hopper", "Hopper"},
    {"minecraft:dispenser", "Dispenser"},
    {"minecraft:dropper", "Dropper"},
    {"minecraft:barrel", "Barrel"},
    {"minecraft:crafter", "Crafter"},
}};

constexpr std::string_view kShulkerBox = "shulker_box";
constexpr std::string_view kShulkerBoxId = "ShulkerBox";

}  // namespace

std::string container_block_entity_id(std::string_view block_name) {
    for (const auto& [name, id] : kContainerIds) {
        if (block_name == name) return std::string(id);
    }
    // Matches by substring, so a coloured name such as "minecraft:red_shulker_box" needs no table
    // entry.
    if (block_name.find(kShulkerBox) != std::string_view::npos) return std::string(kShulkerBoxId);
    return {};
}

bool is_container_block_entity_id(std::string_view id) {
    for (const auto& entry : kContainerIds) {
        if (id == entry.second) return true;
    }
    return id == kShulkerBoxId;
}

}  // namespace korvel
