#pragma once
// Java-edition block entities in the form Bedrock worlds and structures hold:
// the Bedrock id and, for the kinds real builds carry, the fields the game
// reads. Fields without a Bedrock form are left out.
#include <optional>
#include <span>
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

// The id bedrock_block_entity gives a Java compound whose id is `java_id`,
// which has a namespace; empty when the kind has no Bedrock form.
std::string_view bedrock_id_of_java_id(std::string_view java_id);

// A member of a Java compound whose content a member of its Bedrock form
// holds once translated (a name, items, banner patterns).
struct JavaMemberHeld {
    std::string_view bedrock;
    std::string_view java;
};
// Every such pair; the translation makes the Bedrock form's other members of
// the block, of other members, or leaves them empty.
std::span<const JavaMemberHeld> java_members_held();

// Bedrock compounds unchanged, Java ones translated; empty drops the entity.
std::optional<nbt::tag_compound> block_entity_for_bedrock(nbt::tag_compound compound);

}  // namespace korvel
