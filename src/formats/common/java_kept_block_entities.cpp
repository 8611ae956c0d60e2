#include "formats/common/java_kept_block_entities.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvel {
namespace {

// Members that say more than a Java block can, one bit each.
constexpr std::array<std::string_view, 10> kMembersBeyondTheBlock{
    "CustomName", "Items",      "LootTable",      "Patterns",   "PotionId",
    "CustomColor", "profile", "SkullOwner", "AttachedBlocks", "BreakBlocks"};
constexpr std::uint32_t kCustomName = 1u << 0;
constexpr std::uint32_t kItems = 1u << 1;
constexpr std::uint32_t kLootTable = 1u << 2;
constexpr std::uint32_t kPatterns = 1u << 3;
constexpr std::uint32_t kPotion = 1u << 4;
constexpr std::uint32_t kCustomColour = 1u << 5;
// A player head's owner, as a Java entity from 1.20.5 and before names it.
constexpr std::uint32_t kSkullOwner = 1u << 6 | 1u << 7;
// The blocks a moving piston arm carries and breaks: Java keeps a motion in
// entities of its own, which these writers do not write.
constexpr std::uint32_t kAttachedBlocks = 1u << 8;
constexpr std::uint32_t kBreakBlocks = 1u << 9;

struct KeptKind {
    std::string_view id;
    // Members of the kind that, holding something, make the entity one the block cannot stand for.
    std::uint32_t beyond_the_block;
};

constexpr std::array<KeptKind, 10> kKeptKinds{{
    {"Bed", 0},
    {"Banner", kPatterns},
    {"Skull", kSkullOwner},
    {"FlowerPot", 0},
    {"Music", 0},
    {"ShulkerBox", kItems | kLootTable},
    {"Chest", kItems | kLootTable},
    {"PistonArm", kAttachedBlocks | kBreakBlocks},
    {"Cauldron", kItems | kPotion | kCustomColour},
    {"Lodestone", 0},
}};

// The Schematic writer's kinds: those whose whole content a pre-1.13 data
// value holds (a shulker box's facing, whether a piston's arm is out).
constexpr std::array<KeptKind, 2> kSchematicKeptKinds{{
    {"ShulkerBox", kItems | kLootTable},
    {"PistonArm", kAttachedBlocks | kBreakBlocks},
}};

const KeptKind* kind_among(std::span<const KeptKind> kinds, std::string_view id) {
    for (const KeptKind& kind : kinds) {
        if (kind.id == id) return &kind;
    }
    return nullptr;
}

bool is_kept_kind(std::string_view id) { return kind_among(kKeptKinds, id) != nullptr; }

bool is_schematic_kept_kind(std::string_view id) { return kind_among(kSchematicKeptKinds, id) != nullptr; }

bool keeps_among(const HeldBlockEntity& entity, std::span<const KeptKind> kinds, bool (*is_kind)(std::string_view id)) {
    const BlockEntityLook look = entity.look(kMembersBeyondTheBlock, is_kind);
    const KeptKind* kind = kind_among(kinds, look.id);
    return kind != nullptr && (look.filled & (kind->beyond_the_block | kCustomName)) == 0;
}

}  // namespace

bool java_writers_keep_block_entity(const HeldBlockEntity& entity) {
    return keeps_among(entity, kKeptKinds, is_kept_kind);
}

bool schematic_writer_keeps_block_entity(const HeldBlockEntity& entity) {
    return keeps_among(entity, kSchematicKeptKinds, is_schematic_kept_kind);
}

}  // namespace korvel
