#pragma once
// The kinds of head a Skull block entity numbers in its SkullType. Each
// kind's Bedrock block (since 1.21.40) is named as its Java floor block.
#include <array>
#include <cstdint>
#include <string_view>

namespace korvel {

struct SkullKind {
    std::string_view floor;
    std::string_view wall;
    std::int8_t skull_type;
};

inline constexpr std::array<SkullKind, 7> kSkullKinds{{
    {"skeleton_skull", "skeleton_wall_skull", 0},
    {"wither_skeleton_skull", "wither_skeleton_wall_skull", 1},
    {"zombie_head", "zombie_wall_head", 2},
    {"player_head", "player_wall_head", 3},
    {"creeper_head", "creeper_wall_head", 4},
    {"dragon_head", "dragon_wall_head", 5},
    {"piglin_head", "piglin_wall_head", 6},
}};

// The kind `skull_type` numbers; null for a number no kind has.
constexpr const SkullKind* skull_kind_of_type(std::int64_t skull_type) {
    for (const SkullKind& kind : kSkullKinds) {
        if (kind.skull_type == skull_type) return &kind;
    }
    return nullptr;
}

}  // namespace korvel
