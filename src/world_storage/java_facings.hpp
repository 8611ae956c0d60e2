#pragma once
// The six directions a block faces, by their Java-edition names, the numbers
// Bedrock keeps a shulker box's facing under (down, up, north, south, west,
// east) and their horizontal steps; and a note block's highest pitch, which
// Bedrock keeps in the entity too.
#include <array>
#include <cstdint>
#include <string_view>

namespace korvel {

inline constexpr std::int32_t kLastNotePitch = 24;

struct JavaFacing {
    std::string_view java;
    std::int8_t bedrock;
    std::int32_t dx;
    std::int32_t dz;
};

inline constexpr std::array<JavaFacing, 6> kJavaFacings{{
    {"down", 0, 0, 0}, {"up", 1, 0, 0}, {"north", 2, 0, -1}, {"south", 3, 0, 1}, {"west", 4, -1, 0}, {"east", 5, 1, 0},
}};

inline constexpr const JavaFacing& kJavaFacingUp = kJavaFacings[1];

// The facing of a Java name; null for any other text.
inline const JavaFacing* java_facing_named(std::string_view name) {
    for (const JavaFacing& facing : kJavaFacings) {
        if (facing.java == name) return &facing;
    }
    return nullptr;
}

// The facing of a Bedrock number; null outside 0 to 5.
inline const JavaFacing* java_facing_of_bedrock(std::int64_t number) {
    if (number < 0 || number >= static_cast<std::int64_t>(kJavaFacings.size())) return nullptr;
    return &kJavaFacings[static_cast<std::size_t>(number)];
}

// The horizontal direction a quarter turn clockwise, seen from above; null for up and down.
inline const JavaFacing* clockwise_of(const JavaFacing& facing) {
    if (facing.dx == 0 && facing.dz == 0) return nullptr;
    for (const JavaFacing& candidate : kJavaFacings) {
        if (candidate.dx == -facing.dz && candidate.dz == facing.dx) return &candidate;
    }
    return nullptr;
}

}  // namespace korvel
