#pragma once
// Pure text functions over block states: name normalisation, the bracket form
// name[key=value,...], value normalisation, and the keys under which the
// registry files and finds states. None of them fails; unreadable pieces of a
// text are dropped.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "blocks/block_state.hpp"

namespace korvel {

inline constexpr std::string_view kDefaultNamespace = "minecraft:";
inline constexpr std::string_view kUnknownBlockName = "minecraft:unknown";

using StatePropertyView = std::pair<std::string_view, std::string_view>;

std::string normalize_block_name(std::string_view name);
std::string normalize_block_name_lower(std::string_view name);

std::string canonical_state_text(std::string_view text);
std::unordered_map<std::string, std::string> parse_state_property_map(std::string_view text);
// Views point into the argument; the caller keeps it alive.
std::vector<StatePropertyView> split_state_properties(std::string_view text);

// A value as the Java edition writes it: flags "true"/"false", numbers and strings as held.
std::string java_property_value_text(const BlockStateProperty& property);
std::string java_state_text(const BlockState& state);
std::string legacy_state_text(std::span<const BlockStateProperty> properties);

std::optional<std::int64_t> parse_state_number(std::string_view text);
std::string normalize_state_value(std::string value);
bool equals_ignore_case(std::string_view a, std::string_view b);
std::string to_lower_ascii(std::string_view text);

std::string conversion_order_key(std::string_view text);

std::string state_key(std::string_view name, std::span<const BlockStateProperty> properties);
std::string versioned_state_key(std::string_view name, std::span<const BlockStateProperty> properties,
                                std::int32_t version);
std::string block_state_key(const BlockState& state);
std::string block_state_versioned_key(const BlockState& state);

}  // namespace korvel
