#pragma once
// The states of a piston's arm as Bedrock keeps them in its `PistonArm`
// entity, and how Java's `extended` reads them: Java marks a piston extended
// from the moment its arm sets out until it starts back in, so an arm on its
// way out counts as out and one on its way in as in.
#include <cstdint>
#include <optional>

namespace korvel {

inline constexpr std::int8_t kPistonArmIn = 0;
inline constexpr std::int8_t kPistonArmGoingOut = 1;
inline constexpr std::int8_t kPistonArmOut = 2;
inline constexpr std::int8_t kPistonArmGoingIn = 3;

// Java's `extended` for an arm's state; none for a number that names no state.
inline std::optional<bool> java_extended_of_arm(std::int64_t state) {
    switch (state) {
        case kPistonArmIn:
        case kPistonArmGoingIn: return false;
        case kPistonArmGoingOut:
        case kPistonArmOut: return true;
        default: return std::nullopt;
    }
}

}  // namespace korvel
