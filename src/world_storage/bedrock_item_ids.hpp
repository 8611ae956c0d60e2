#pragma once
// The game's numeric ids of enchantments and potions, which its items hold
// where Java names them.
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel {

// Java enchantment id (namespaced or bare) -> the game's enchantment id;
// empty for the Java-only ones (sweeping edge).
std::optional<std::int16_t> bedrock_enchantment_id(std::string_view java_id);

// Java saves before 1.13 number their enchantments; the Java name of such a number.
std::optional<std::string_view> java_enchantment_of_number(std::int64_t number);

// Java potion id (namespaced or bare) -> the game's potion id, which a
// potion's data value holds; empty for the Java-only ones (luck).
std::optional<std::int16_t> bedrock_potion_id(std::string_view java_id);

}  // namespace korvel
