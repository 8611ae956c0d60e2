#pragma once
// Java-edition item stacks ({id, Count or count, Slot, tag or components}) in
// the form Bedrock containers hold ({Name, Count, Damage, Slot, WasPickedUp,
// tag}): the game's item name and data value, wear, enchantments, custom name
// and lore, potion, book pages, and the contents of shulker boxes. What the
// game has no form for is left out and counted for the context.
#include <optional>
#include <string>
#include <string_view>

#include "nbt/tag_compound.hpp"
#include "nbt/tag_list.hpp"

namespace korvel {

// The Bedrock item name of a Java item id, namespaced: the item table's name
// when the context has one, the id itself otherwise (the block items the game
// renamed take their Bedrock names either way).
std::string bedrock_item_name(std::string_view java_id);

// Empty when the stack has no id or names an item the game lacks.
std::optional<nbt::tag_compound> bedrock_item_stack(const nbt::tag_compound& java_item);

// The stacks of a Java "Items" list, each keeping its slot; `slot_of` maps a
// Java slot to its Bedrock slot (identity unless a container orders them
// differently), a negative result dropping the stack.
nbt::tag_list bedrock_item_list(const nbt::tag_list& java_items, int (*slot_of)(int java_slot));

}  // namespace korvel
