#pragma once
// Beds, banners, skulls, flower pots, note blocks, shulker boxes and double
// chests: the Java edition names their colour, skull type, rotation, plant,
// pitch, facing or chest side in the block, Bedrock in the block entity; and
// pistons, cauldrons and lodestones have an entity in Bedrock only. Readers of
// Java-edition formats hand each block entity in with the text of its block,
// and give blocks of these kinds an entity when the file has none.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/block_entity_glance.hpp"
#include "nbt/tag_compound.hpp"
#include "world_storage/java_facings.hpp"

namespace korvel {

// The Java block of a pot holding the Bedrock plant block `bedrock_plant`
// ("minecraft:deadbush" -> "minecraft:potted_dead_bush").
std::string java_potted_block_of_plant(std::string_view bedrock_plant);

// The Java block text of a skull whose Bedrock entity names `skull_type`
// (the kinds numbered as the Java edition numbered them before 1.13): on the
// wall facing `wall`, or standing at rotation step `rotation` (0 to 15) when
// `wall` is null. Empty for a type no Java block has.
std::optional<std::string> java_skull_block(std::int64_t skull_type, const JavaFacing* wall, std::int32_t rotation);

// Whether the Bedrock form of the block `java_block` (a Java block text,
// name[key=value,...]) keeps part of the block in its block entity.
bool java_block_needs_bedrock_entity(std::string_view java_block);

// The Bedrock compound, without x, y and z, of the block entity of a block
// read from a Java-edition format: `java` translated (its id taken from the
// block when it has none) with the fields the block text names; with no
// `java` (null), the entity of a block that needs one. Empty when there is
// nothing with a Bedrock form.
std::optional<nbt::tag_compound> bedrock_block_entity_of_java_block(std::string_view java_block,
                                                                   const nbt::tag_compound* java);

// The same over block-entity bytes (little-endian NBT, empty root name), as
// structures hold them: `java_bytes` null for none, unreadable bytes counting
// as none.
std::optional<nbt::tag_compound> bedrock_entity_tree_of_java_block(std::string_view java_block,
                                                                   const std::vector<std::uint8_t>* java_bytes);
// And written in little-endian bytes; empty also when they cannot hold it.
std::optional<std::vector<std::uint8_t>> bedrock_entity_bytes_of_java_block(std::string_view java_block,
                                                                           const std::vector<std::uint8_t>* java_bytes);

// What the block and the glance of the Java entity (null for none) alone
// tell of the Bedrock form the calls above give: its id (empty for no
// Bedrock form) and whether it is made of the Java entity (else of the block).
struct ToldBedrockEntity {
    std::string_view id;
    bool of_java_entity = false;
};
// Nothing where those do not settle it: an id without a namespace, which may
// be a Bedrock compound's, kept as it is.
std::optional<ToldBedrockEntity> told_bedrock_entity(std::string_view java_block, const BlockEntityGlance* java);

}  // namespace korvel
