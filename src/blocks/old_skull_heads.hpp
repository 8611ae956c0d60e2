#pragma once
// Until 1.21.40 the game kept every head as one block, minecraft:skull, and
// its kind in the Skull block entity's SkullType. The upgrade schemas only
// rename that block to the skeleton skull; the game takes the head from the
// entity. A reader of Bedrock blocks asks here for the cells of such a block
// that have an entity.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel {

// Whether a Bedrock block name or text (name[...] or name{...}), as a source
// spells it (with or without the namespace, any case), names the block every
// head was before 1.21.40.
bool names_old_skull(std::string_view text);

// The runtime ids an old skull resolves to: the skeleton skull in each
// facing, ascending. A reader that holds only runtime ids looks for these.
std::vector<std::uint32_t> skeleton_skull_ids(const RuntimeRegistry& registry);

// The head that the cell's block entity names for an old skull whose block
// resolved to `skull_id` (the skeleton skull of its facing): the head of that
// kind with the same facing. Empty when the entity is no Skull, names the
// skeleton skull or a kind the game does not have, or `skull_id` is no
// skeleton skull.
std::optional<std::uint32_t> head_of_old_skull(const RuntimeRegistry& registry, std::uint32_t skull_id,
                                               const nbt::tag_compound& entity);

// The same for an entity held as little-endian NBT; bytes that hold no
// compound within `max_tree_bytes` name no head.
std::optional<std::uint32_t> head_of_old_skull(const RuntimeRegistry& registry, std::uint32_t skull_id,
                                               std::span<const std::uint8_t> entity, std::uint64_t max_tree_bytes);

// The block of a cell that a reader resolved from `text` (a name or block
// text) to `resolved` and that has `entity`: the head the entity names when
// `text` names the old skull, else `resolved`.
std::uint32_t block_with_its_entity(const RuntimeRegistry& registry, std::string_view text, std::uint32_t resolved,
                                    const nbt::tag_compound& entity);
// The same for an entity held as little-endian NBT.
std::uint32_t block_with_its_entity(const RuntimeRegistry& registry, std::string_view text, std::uint32_t resolved,
                                    std::span<const std::uint8_t> entity, std::uint64_t max_tree_bytes);

}  // namespace korvel
