// Item data of Java saves before 1.20.5, kept in the stack's "tag" compound.
#include <string_view>

#include "nbt/nbt_tags.hpp"
#include "world_storage/bedrock_item_ids.hpp"
#include "world_storage/java_item_data.hpp"
#include "world_storage/java_text_component.hpp"
#include "world_storage/nbt_members.hpp"

namespace korvel {
namespace {

using nbt::tag_compound;
using nbt::tag_type;

// Enchantments ({id, lvl}): named since 1.13, numbered before ("ench").
void read_enchantment_list(const nbt::tag_list& list, JavaItemData& data) {
    // An NBT list holds a single element type, so this one check is what lets the entries below be
    // taken as compounds.
    if (list.el_type() != tag_type::Compound) return;
    for (const nbt::value& entry : list) {
        if (!entry) continue;
        const auto& enchantment = entry.as<tag_compound>();
        // An entry without a level counts as level 1.
        const std::int64_t level = integer_member(enchantment, "lvl").value_or(1);
        if (const std::string* id = string_member(enchantment, "id")) {
            data.enchantments.push_back({*id, level});
        } else if (const auto number = integer_member(enchantment, "id")) {
            // Reached only when the id is no string. A number without a known name adds to the
            // unreadable count, so the loss stays visible in the result.
            const auto name = java_enchantment_of_number(*number);
            if (name) data.enchantments.push_back({std::string(*name), level});
            else ++data.unreadable_enchantments;
        }
    }
}

void read_display(const tag_compound& display, JavaItemData& data) {
    const auto name = display.find("Name");
    // The tag is passed on whatever its type, and text that is not JSON comes back unchanged:
    // {"text":"Axe"} and a bare Axe both give Axe.
    if (name != display.end() && name->second) data.custom_name = plain_text_of_component(name->second.get());
    const nbt::tag_list* lore = list_member(display, "Lore");
    if (lore == nullptr) return;
    for (const nbt::value& line : *lore) {
        if (line) data.lore.push_back(plain_text_of_component(line.get()));
    }
}

void read_contents(const tag_compound& block_entity, JavaItemData& data) {
    const nbt::tag_list* items = list_member(block_entity, "Items");
    if (items == nullptr || items->el_type() != tag_type::Compound) return;
    for (const nbt::value& entry : *items) {
        if (!entry) continue;
        const auto& item = entry.as<tag_compound>();
        // The entry gets the address of the compound inside the tag, not a copy, so the tag has to
        // outlive the result. An item without a slot number is kept, under -1.
        data.contents.push_back({integer_member(item, "Slot").value_or(-1), &item});
    }
}

// A written book's pages are text components; a writable book's plain text.
void read_tag_pages(const nbt::tag_list& pages, bool written_book, JavaItemData& data) {
    if (pages.el_type() != tag_type::String) return;
    for (const nbt::value& page : pages) {
        if (!page) continue;
        const std::string& text = page.as<nbt::tag_string>().get();
        // Parsing a writable book's page would alter what was typed: a page reading ["a"] would
        // shrink to a.
        data.pages.push_back(written_book ? plain_text_of_json_component(text) : text);
    }
}

}  // namespace

// Each member is looked up on its own, so an item with only some of them still gives a usable
// result. The caller says which kind of book it is, as the pages alone do not tell.
JavaItemData java_item_data_of_tag(const tag_compound& tag, bool written_book) {
    JavaItemData data;
    data.damage = integer_member(tag, "Damage");
    data.repair_cost = integer_member(tag, "RepairCost");
    // The three lists land in one vector in this order and nothing is merged, so an enchantment
    // present in two of them appears twice.
    for (const std::string_view key : {"Enchantments", "ench", "StoredEnchantments"}) {
        if (const nbt::tag_list* list = list_member(tag, key)) read_enchantment_list(*list, data);
    }
    if (const tag_compound* display = compound_member(tag, "display")) read_display(*display, data);
    if (const std::string* potion = string_member(tag, "Potion")) data.potion = *potion;
    if (const tag_compound* block_entity = compound_member(tag, "BlockEntityTag")) read_contents(*block_entity, data);
    if (const nbt::tag_list* pages = list_member(tag, "pages")) read_tag_pages(*pages, written_book, data);
    if (const std::string* author = string_member(tag, "author")) data.author = *author;
    if (const std::string* title = string_member(tag, "title")) data.title = *title;
    data.generation = integer_member(tag, "generation");
    return data;
}

}  // namespace korvel
