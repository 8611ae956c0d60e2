#pragma once
// The sixteen dyes by their Java-edition names and numbers. Bedrock numbers a
// bed's colour the same way and a banner's colours the other way round.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "world_storage/nbt_members.hpp"

namespace korvel {

inline constexpr std::int32_t kDyeCount = 16;

inline constexpr std::array<std::string_view, kDyeCount> kJavaDyeNames{
    "white", "orange", "magenta", "light_blue", "yellow", "lime",  "pink", "gray",
    "light_gray", "cyan", "purple", "blue", "brown", "green", "red", "black"};

// The Java number of a dye name, with or without the namespace.
inline std::optional<std::int32_t> java_dye_index(std::string_view name) {
    const auto found = std::find(kJavaDyeNames.begin(), kJavaDyeNames.end(), without_minecraft_namespace(name));
    if (found == kJavaDyeNames.end()) return std::nullopt;
    return static_cast<std::int32_t>(found - kJavaDyeNames.begin());
}

// Bedrock numbers banner dyes the other way round (black 0, white 15).
constexpr std::int32_t bedrock_dye_of_java(std::int32_t java_index) { return kDyeCount - 1 - java_index; }

// The order a dye number counts in: Java's (white 0) or Bedrock's (black 0),
// which Java banners also kept before 1.13.
enum class DyeOrder { java, bedrock };

constexpr std::int32_t bedrock_dye(std::int32_t index, DyeOrder order) {
    return order == DyeOrder::java ? bedrock_dye_of_java(index) : index;
}

}  // namespace korvel
