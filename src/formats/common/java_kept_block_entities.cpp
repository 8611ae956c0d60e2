#include "formats/common/java_kept_block_entities.hpp"

#include <array>
#include <cstdint>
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

const KeptKind* kept_kind_of(std::string_view id) {
    for (const KeptKind& kind : kKeptKinds) {
        if (kind.id == id) return &kind;
    }
    return nullptr;
}

bool is_kept_kind(std::string_view id) { return kept_kind_of(id) != nullptr; }

}  // namespace

bool java_writers_keep_block_entity(const HeldBlockEntity& entity) {
    const BlockEntityLook look = entity.look(kMembersBeyondTheBlock, is_kept_kind);
    const KeptKind* kind = kept_kind_of(look.id);
    return kind != nullptr && (look.filled & (kind->beyond_the_block | kCustomName)) == 0;
}

}  // namespace korvel
