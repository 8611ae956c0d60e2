#pragma once
// Block states as the block text of "setblock" and "fill" lines.
#include <cstdint>
#include <string>

#include "blocks/block_state.hpp"
#include "blocks/runtime_registry.hpp"
#include "core/value_types.hpp"
#include "platform/result.hpp"

namespace korvel {

// name[p=v,...], properties sorted by name, type, value; bytes as true/false;
// "minecraft:" added to a name without namespace. Nothing is quoted.
std::string state_command_text(const BlockState& state);

// True when the state's text reads back as this state and adds no line: no
// byte below 0x20 or 0x7F anywhere, no blank or "[" in the name, no "=" in a
// property name, no "," "]" or double quote in a property name or value.
bool command_safe_state(const BlockState& state);

// The first string state the script's reader would take back as another type
// or text ("true" as a flag, "12" as a number, " a" trimmed); null when none.
const BlockStateProperty* string_state_read_otherwise(const BlockState& state);

// The text of a runtime identifier, or why it cannot be written; `corner` names
// the box that needed it.
Result<std::string> bedrock_state_text(const RuntimeRegistry& registry, std::uint32_t runtime_id, BlockPos corner);

}  // namespace korvel
