#pragma once
// Java-edition block entities in the form Bedrock worlds and structures hold:
// the Bedrock id and, for the kinds real builds carry, the fields the game
// reads. Fields without a Bedrock form are left out.
#include <optional>
#include <string>
#include <string_view>

#include "nbt/tag_compound.hpp"

namespace korvel {

// One of the Java edition's sixteen rotation steps, in the degrees Bedrock keeps a skull's rotation in.
inline constexpr float kDegreesPerRotationStep = 22.5f;

// A Java-edition compound: a namespaced id ("minecraft:chest"), no id at all
// (Litematica leaves it out), or an old sign with "Text1". Bedrock ids carry
// no namespace, so Bedrock compounds are never taken for Java ones.
bool is_java_block_entity(const nbt::tag_compound& compound);

// The Bedrock compound of a Java one, without x, y and z (the caller places
// it); empty when the kind has no Bedrock form or cannot be told.
std::optional<nbt::tag_compound> bedrock_block_entity(const nbt::tag_compound& java);

// The Java block-entity id of the block a Java block name names ("oak_sign"
// -> "minecraft:sign"), for saves that leave the id out.
std::string java_block_entity_id_of_block(std::string_view java_block_name);

// Bedrock compounds unchanged, Java ones translated; empty drops the entity.
std::optional<nbt::tag_compound> block_entity_for_bedrock(nbt::tag_compound compound);

}  // namespace korvel
