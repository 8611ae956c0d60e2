#pragma once
// Block states as the state text of IBImport command lines: the name without
// "minecraft:", a blank, and the properties in brackets with JSON-quoted
// names and string values.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "blocks/block_state.hpp"
#include "blocks/runtime_registry.hpp"

namespace korvel {

std::string command_state_text(const BlockState& state);

// A name the script can carry as one word: no byte of 0x20 or below and no 0x7F.
bool command_safe_name(std::string_view name);

// The text of a registered identifier, "unknown []" for one the registry lacks;
// throws for a name the script cannot carry, naming the identifier.
std::string runtime_command_state_text(const RuntimeRegistry& registry, std::uint32_t runtime_id);

// Through a worker's own cache; the view lives as long as the cache entry.
std::string_view cached_state_text(std::unordered_map<std::uint32_t, std::string>& cache,
                                   const RuntimeRegistry& registry, std::uint32_t runtime_id);

}  // namespace korvel
