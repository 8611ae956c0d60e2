#include "world_storage/java_item_stack.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "nbt/nbt_tags.hpp"
#include "world_storage/nbt_members.hpp"

namespace korvel {
namespace {

constexpr std::int32_t kMaxStackCount = 127;

struct ItemRename {
    std::string_view java;
    std::string_view bedrock;
};

// Item ids whose Bedrock name differs.
constexpr std::array<ItemRename, 23> kItemRenames{{
    {"bricks", "brick_block"},
    {"cobweb", "web"},
    {"dead_bush", "deadbush"},
    {"dirt_path", "grass_path"},
    {"end_stone_bricks", "end_bricks"},
    {"frogspawn", "frog_spawn"},
    {"jack_o_lantern", "lit_pumpkin"},
    {"lily_pad", "waterlily"},
    {"magma_block", "magma"},
    {"map", "empty_map"},
    {"melon", "melon_block"},
    {"nether_brick", "netherbrick"},
    {"nether_bricks", "nether_brick"},
    {"nether_quartz_ore", "quartz_ore"},
    {"note_block", "noteblock"},
    {"powered_rail", "golden_rail"},
    {"red_nether_bricks", "red_nether_brick"},
    {"slime_block", "slime"},
    {"snow", "snow_layer"},
    {"snow_block", "snow"},
    {"spawner", "mob_spawner"},
    {"terracotta", "hardened_clay"},
    {"zombified_piglin_spawn_egg", "zombie_pigman_spawn_egg"},
}};

}  // namespace

std::string bedrock_item_name(std::string_view java_id) {
    std::string_view bare = without_minecraft_namespace(java_id);
    const auto found = std::find_if(kItemRenames.begin(), kItemRenames.end(),
                                    [bare](const ItemRename& rename) { return rename.java == bare; });
    if (found != kItemRenames.end()) bare = found->bedrock;
    std::string name(kMinecraftNamespace);
    name += bare;
    return name;
}

std::optional<nbt::tag_compound> bedrock_item_stack(const nbt::tag_compound& java_item) {
    const std::string* id = string_member(java_item, "id");
    if (id == nullptr) return std::nullopt;
    std::int64_t count = integer_member(java_item, "Count").value_or(integer_member(java_item, "count").value_or(1));
    count = std::clamp<std::int64_t>(count, 0, kMaxStackCount);
    nbt::tag_compound stack;
    stack.put("Name", bedrock_item_name(*id));
    stack.put("Count", static_cast<std::int8_t>(count));
    stack.put("Damage", std::int16_t{0});
    stack.put("WasPickedUp", std::int8_t{0});
    return stack;
}

nbt::tag_list bedrock_item_list(const nbt::tag_list& java_items, int (*slot_of)(int java_slot)) {
    nbt::tag_list items(nbt::tag_type::Compound);
    if (java_items.el_type() != nbt::tag_type::Compound) return items;
    for (const nbt::value& entry : java_items) {
        if (!entry) continue;
        const auto& java_item = entry.as<nbt::tag_compound>();
        std::optional<nbt::tag_compound> stack = bedrock_item_stack(java_item);
        const std::optional<std::int64_t> slot = integer_member(java_item, "Slot");
        if (!stack || !slot || *slot < 0 || *slot > INT8_MAX) continue;
        const int bedrock_slot = slot_of(static_cast<int>(*slot));
        if (bedrock_slot < 0 || bedrock_slot > INT8_MAX) continue;
        stack->put("Slot", static_cast<std::int8_t>(bedrock_slot));
        items.push_back(std::move(*stack));
    }
    return items;
}

}  // namespace korvel
