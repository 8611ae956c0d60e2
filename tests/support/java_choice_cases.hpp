#pragma once
// One table for the tests of every Java writer: a Bedrock block with what
// Bedrock keeps beside it (a block entity, water in the second layer), and
// the Java state the writer must give it. The cells stand in a row along x.
#include <cstdint>
#include <string>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "nbt/tag_compound.hpp"
#include "support/entity_row_structure.hpp"

namespace korvel::testkit {

struct JavaChoiceCase {
    const char* label;
    // A Java text naming the Bedrock block; a Bedrock state text where no Java
    // text names it; or "minecraft:unknown".
    const char* bedrock_of;
    nbt::tag_compound entity;  // Bedrock form; empty for no block entity
    bool in_water = false;
    const char* java;  // name[key=value,...] with sorted keys
};

const std::vector<JavaChoiceCase>& java_choice_cases();

// The row of the cases, in table order; registers "minecraft:unknown" when
// the registry lacks it.
std::vector<EntityRowCell> java_choice_cells(RuntimeRegistry& registry);

// The cases' blocks a Java writer has no name for (written as air).
inline constexpr std::uint64_t kJavaChoiceUnnamedBlocks = 1;

}  // namespace korvel::testkit
