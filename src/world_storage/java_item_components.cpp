// Item data of Java saves since 1.20.5, kept in the stack's "components".
#include <string_view>

#include "nbt/nbt_tags.hpp"
#include "world_storage/java_item_data.hpp"
#include "world_storage/java_text_component.hpp"
#include "world_storage/nbt_members.hpp"

namespace korvel {
namespace {

using nbt::tag_compound;
using nbt::tag_type;

// {levels: {id: level}, show_in_tooltip} until 1.21.5, the bare {id: level} since.
void read_enchantments(const tag_compound& component, JavaItemData& data) {
    const tag_compound* levels = compound_member(component, "levels");
    // Without "levels" the component itself is the map. Given {levels: {sharpness: 5},
    // show_in_tooltip: 1}, the loop walks the inner map, so the tooltip flag is not taken for an
    // enchantment.
    if (levels == nullptr) levels = &component;
    for (const auto& [id, level] : *levels) {
        if (const auto value = integer_member(*levels, id)) data.enchantments.push_back({id, *value});
    }
}

// Book texts are {raw, filtered} or, as commands may write them, the bare value.
const nbt::tag* raw_text(const nbt::tag& filterable) {
    if (filterable.get_type() != tag_type::Compound) return &filterable;
    const auto& compound = filterable.as<tag_compound>();
    const auto raw = compound.find("raw");
    // A compound without "raw" gives null, and the callers then skip the text.
    return raw != compound.end() && raw->second ? &raw->second.get() : nullptr;
}

// A page without usable text is skipped, so the pages after it move up by one.
void read_component_pages(const tag_compound& content, bool written_book, JavaItemData& data) {
    const nbt::tag_list* pages = list_member(content, "pages");
    if (pages == nullptr) return;
    for (const nbt::value& page : *pages) {
        const nbt::tag* text = page ? raw_text(page.get()) : nullptr;
        if (text == nullptr) continue;
        // Pages of a written book are text components and are flattened to plain text; those of a
        // writable book are taken literally, and only when they are strings.
        if (written_book) data.pages.push_back(plain_text_of_component(*text));
        else if (text->get_type() == tag_type::String) data.pages.push_back(text->as<nbt::tag_string>().get());
    }
}

void read_written_book(const tag_compound& content, JavaItemData& data) {
    read_component_pages(content, true, data);
    const auto title = content.find("title");
    // The title comes in the same raw or bare forms as a page, while the author is read as a plain
    // string.
    const nbt::tag* title_text = title != content.end() && title->second ? raw_text(title->second.get()) : nullptr;
    if (title_text != nullptr && title_text->get_type() == tag_type::String) data.title = title_text->as<nbt::tag_string>().get();
    if (const std::string* author = string_member(content, "author")) data.author = *author;
    data.generation = integer_member(content, "generation");
}

void read_container_slots(const nbt::tag_list& slots, JavaItemData& data) {
    // Checked once for the whole list, since a list has one element type; the casts to a compound
    // below rely on it.
    if (slots.el_type() != tag_type::Compound) return;
    for (const nbt::value& entry : slots) {
        if (!entry) continue;
        const auto& slot = entry.as<tag_compound>();
        if (const tag_compound* item = compound_member(slot, "item")) {
            // The stored pointer leads into the component tree, which must outlive the data. An
            // entry without a slot number gets -1, which the stack writer drops.
            data.contents.push_back({integer_member(slot, "slot").value_or(-1), item});
        }
    }
}

// {potion: id, custom_color, custom_effects} or, in its short form, the id alone.
void read_potion(const nbt::tag& contents, JavaItemData& data) {
    if (contents.get_type() == tag_type::String) {
        data.potion = contents.as<nbt::tag_string>().get();
    } else if (contents.get_type() == tag_type::Compound) {
        if (const std::string* potion = string_member(contents.as<tag_compound>(), "potion")) data.potion = *potion;
    }
}

void read_lore(const nbt::tag_list& lines, JavaItemData& data) {
    for (const nbt::value& line : lines) {
        if (line) data.lore.push_back(plain_text_of_component(line.get()));
    }
}

// Keys of other components, and known ones whose value has an unexpected type, fall through and
// leave the data as it was.
void read_component(const tag_compound& components, const std::string& full_key, const nbt::tag& value,
                    JavaItemData& data) {
    // The bare key serves the comparisons, but the lookups in the parent compound need the full
    // key as it was written there.
    const std::string_view key = without_minecraft_namespace(full_key);
    const tag_type type = value.get_type();
    const bool compound = type == tag_type::Compound;
    if (key == "damage") {
        data.damage = integer_member(components, full_key);
    } else if (key == "repair_cost") {
        // The integer helpers take a compound and a key, which is why the parent is passed along
        // with the value.
        data.repair_cost = integer_member(components, full_key);
    } else if ((key == "enchantments" || key == "stored_enchantments") && compound) {
        // Both kinds append to one list, so an item carrying both components ends up with the two
        // sets together.
        read_enchantments(value.as<tag_compound>(), data);
    } else if (key == "custom_name") {
        data.custom_name = plain_text_of_component(value);
    } else if (key == "lore" && type == tag_type::List) {
        read_lore(value.as<nbt::tag_list>(), data);
    } else if (key == "potion_contents") {
        // Passed on without a type check because read_potion itself tells the string form from the
        // compound.
        read_potion(value, data);
    } else if (key == "container" && type == tag_type::List) {
        read_container_slots(value.as<nbt::tag_list>(), data);
    } else if (key == "writable_book_content" && compound) {
        read_component_pages(value.as<tag_compound>(), false, data);
    } else if (key == "written_book_content" && compound) {
        read_written_book(value.as<tag_compound>(), data);
    }
}

}  // namespace

// The result borrows from the components given, through the item pointers in its contents, so they
// have to stay alive and unchanged while it is used.
JavaItemData java_item_data_of_components(const tag_compound& components) {
    JavaItemData data;
    for (const auto& [key, value] : components) {
        if (value) read_component(components, key, value.get(), data);
    }
    return data;
}

}  // namespace korvel
