#pragma once
// What a Java item stack holds besides its id and count, read from either of
// Java's two forms: the "tag" compound of saves before 1.20.5 or the
// "components" of later ones. Only what the game's items have a place for.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nbt/tag_compound.hpp"

namespace korvel {

struct JavaEnchantment {
    std::string id;  // Java id; one the game lacks is left out by the writer
    std::int64_t level = 1;
};

// An item inside a container item, pointing into the stack it was read from.
struct JavaContainedItem {
    std::int64_t slot = 0;
    const nbt::tag_compound* item = nullptr;
};

struct JavaItemData {
    std::optional<std::int64_t> damage;            // wear of a tool or armour piece
    std::vector<JavaEnchantment> enchantments;      // stored ones of an enchanted book too
    std::optional<std::string> custom_name;         // plain text
    std::vector<std::string> lore;                  // plain text lines
    std::optional<std::string> potion;              // Java potion id
    std::vector<JavaContainedItem> contents;        // of a shulker box
    std::vector<std::string> pages;                 // plain text of a book's pages
    std::optional<std::string> author;
    std::optional<std::string> title;
    std::optional<std::int64_t> generation;         // copies of a written book
    std::optional<std::int64_t> repair_cost;
    std::uint64_t unreadable_enchantments = 0;      // numbered ones no Java version had
};

// Saves before 1.20.5: the stack's "tag" compound.
JavaItemData java_item_data_of_tag(const nbt::tag_compound& tag, bool written_book);
// Saves since: the stack's "components" compound.
JavaItemData java_item_data_of_components(const nbt::tag_compound& components);

}  // namespace korvel
