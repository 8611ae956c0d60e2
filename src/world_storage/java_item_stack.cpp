/*
 * Turns Java stacks into newly built Bedrock ones. stack_of resolves the id, reads the item data
 * from either Java form and has item_tag write it; for a container item_tag calls contents_of,
 * which calls stack_of again one level deeper. One ItemRun is passed by reference through that
 * whole recursion, holding the item table and a tally of what was dropped, which it hands to the
 * context when it is destroyed. Contained items are read through pointers into the Java compound,
 * so that must live until the call ends.
 */
#include "world_storage/java_item_stack.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "nbt/nbt_tags.hpp"
#include "world_storage/bedrock_item_ids.hpp"
#include "world_storage/java_item_data.hpp"
#include "world_storage/java_item_table.hpp"
#include "world_storage/nbt_members.hpp"

namespace korvel {
namespace {

using nbt::tag_compound;
using nbt::tag_type;

constexpr std::int32_t kMaxStackCount = 127;
// Items inside container items inside ...: deeper contents are left out, so
// hostile nesting cannot exhaust the stack.
constexpr int kMaxItemNesting = 8;
// A tipped arrow's data value is its potion's id plus one; 0 is the plain arrow.
constexpr std::int16_t kTippedArrowOffset = 1;

struct ItemRename {
    std::string_view java;
    std::string_view bedrock;
};

// Block items the game renamed, for contexts whose assets have no item table.
constexpr std::array<ItemRename, 23> kItemRenames{{
    {"bricks", "brick_block"},
    {"cobweb", "web"},
    {"dead_bush", "deadbush"},
    {"dirt_path", "grass_path"},
    {"end_stone_bricks", "end_bricks"},
    {"frogspawn", "frog_spawn"},
    {"jack_o_lantern", "lit_pumpkin"},
    {"lily_pad", "waterlily"},
    {"magma_block", "magma"},
    {"map", "empty_map"},
    {"melon", "melon_block"},
    {"nether_brick", "netherbrick"},
    {"nether_bricks", "nether_brick"},
    {"nether_quartz_ore", "quartz_ore"},
    {"note_block", "noteblock"},
    {"powered_rail", "golden_rail"},
    {"red_nether_bricks", "red_nether_brick"},
    {"slime_block", "slime"},
    {"snow", "snow_layer"},
    {"snow_block", "snow"},
    {"spawner", "mob_spawner"},
    {"terracotta", "hardened_clay"},
    {"zombified_piglin_spawn_egg", "zombie_pigman_spawn_egg"},
}};

BedrockItemKind built_in_kind(std::string_view bare) {
    const auto found = std::find_if(kItemRenames.begin(), kItemRenames.end(),
                                    [bare](const ItemRename& rename) { return rename.java == bare; });
    // Looked up once, and the result is not looked up again, because the names chain:
    // nether_bricks becomes nether_brick, while nether_brick itself becomes netherbrick. A second
    // pass would turn the block into the item.
    if (found != kItemRenames.end()) bare = found->bedrock;
    std::string name(kMinecraftNamespace);
    name += bare;
    return BedrockItemKind{std::move(name), 0};
}

// One conversion's view of its context: the item table, and what it left out.
struct ItemRun {
    // Sharing ownership for the whole run means a table installed meanwhile neither changes the
    // names halfway nor frees this one.
    std::shared_ptr<const JavaItemTable> table = JavaItemConversion::current().table();
    std::uint64_t left_out = 0;

    ItemRun() = default;
    // A copy would report the same tally a second time from its destructor.
    ItemRun(const ItemRun&) = delete;
    ItemRun& operator=(const ItemRun&) = delete;
    ~ItemRun() {
        if (left_out != 0) JavaItemConversion::current().count_left_out(left_out);
    }

    // Empty when the table lacks the item.
    std::optional<BedrockItemKind> kind_of(std::string_view bare) const {
        // With no table there is nothing to tell a missing item by, so an id is accepted whatever
        // it is; with one, an id it lacks is refused.
        if (!table) return built_in_kind(bare);
        const BedrockItemKind* kind = table->find(bare);
        if (kind == nullptr) return std::nullopt;
        return *kind;
    }
};

template <typename T>
T clamped_item_value(std::int64_t value) {
    // Limits the value instead of wrapping it: a level of 40000 becomes 32767 as a 16-bit number,
    // where a bare cast would give -25536.
    return static_cast<T>(std::clamp<std::int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

bool holds_potion(std::string_view bare) {
    return bare == "potion" || bare == "splash_potion" || bare == "lingering_potion" || bare == "tipped_arrow";
}

// The data value: the item's variant, or for potions the game's potion id.
std::int16_t item_data_value(std::string_view bare, const BedrockItemKind& kind, const JavaItemData& data, ItemRun& run) {
    // Potion data on an item of another kind is ignored, so it cannot replace that item's variant.
    if (!data.potion || !holds_potion(bare)) return kind.data;
    const std::optional<std::int16_t> potion = bedrock_potion_id(*data.potion);
    if (!potion) {
        // An unknown potion costs one in the tally, but the stack itself is kept with its default
        // data value.
        ++run.left_out;
        return kind.data;
    }
    // With potion id 5, a potion gets 5 and a tipped arrow 6.
    return bare == "tipped_arrow" ? static_cast<std::int16_t>(*potion + kTippedArrowOffset) : *potion;
}

nbt::tag_list enchantment_list(const JavaItemData& data, ItemRun& run) {
    nbt::tag_list list(tag_type::Compound);
    // Added before the loop, so it counts even when the list ends up empty and is not written.
    run.left_out += data.unreadable_enchantments;
    for (const JavaEnchantment& enchantment : data.enchantments) {
        const std::optional<std::int16_t> id = bedrock_enchantment_id(enchantment.id);
        if (!id) {
            ++run.left_out;
            continue;
        }
        tag_compound entry;
        entry.put("id", *id);
        entry.put("lvl", clamped_item_value<std::int16_t>(enchantment.level));
        list.push_back(std::move(entry));
    }
    return list;
}

std::optional<tag_compound> display_of(const JavaItemData& data) {
    // Nothing instead of an empty compound, so that item_tag writes no "display" for a plain item.
    if (!data.custom_name && data.lore.empty()) return std::nullopt;
    tag_compound display;
    if (data.custom_name) display.put("Name", *data.custom_name);
    if (!data.lore.empty()) {
        nbt::tag_list lore(tag_type::String);
        for (const std::string& line : data.lore) lore.push_back(nbt::tag_string(line));
        display.put("Lore", std::move(lore));
    }
    return display;
}

void add_book(const JavaItemData& data, tag_compound& tag) {
    if (!data.pages.empty()) {
        nbt::tag_list pages(tag_type::Compound);
        for (const std::string& text : data.pages) {
            tag_compound page;
            page.put("photoname", std::string());
            page.put("text", text);
            pages.push_back(std::move(page));
        }
        tag.put("pages", std::move(pages));
    }
    if (data.author) tag.put("author", *data.author);
    if (data.title) tag.put("title", *data.title);
    if (data.generation) tag.put("generation", clamped_item_value<std::int32_t>(*data.generation));
}

// Declared ahead because contents_of needs it and it reaches contents_of through item_tag.
std::optional<tag_compound> stack_of(const tag_compound& java_item, ItemRun& run, int nesting);

nbt::tag_list contents_of(const JavaItemData& data, ItemRun& run, int nesting) {
    nbt::tag_list items(tag_type::Compound);
    for (const JavaContainedItem& contained : data.contents) {
        // The slot is written as a signed byte, so numbers outside 0 to 127 are dropped before the
        // cast; 200 would come out as -56. The -1 given to a component entry without a slot ends
        // here too.
        if (contained.slot < 0 || contained.slot > INT8_MAX) continue;
        std::optional<tag_compound> stack = stack_of(*contained.item, run, nesting + 1);
        if (!stack) continue;
        stack->put("Slot", static_cast<std::int8_t>(contained.slot));
        items.push_back(std::move(*stack));
    }
    return items;
}

// Comes back empty when the item holds nothing worth writing, and stack_of then leaves "tag" out
// altogether.
tag_compound item_tag(const JavaItemData& data, ItemRun& run, int nesting) {
    tag_compound tag;
    if (data.damage && *data.damage > 0) tag.put("Damage", clamped_item_value<std::int32_t>(*data.damage));
    if (nbt::tag_list ench = enchantment_list(data, run); !ench.empty()) tag.put("ench", std::move(ench));
    if (std::optional<tag_compound> display = display_of(data)) tag.put("display", std::move(*display));
    if (data.repair_cost) tag.put("RepairCost", clamped_item_value<std::int32_t>(*data.repair_cost));
    add_book(data, tag);
    if (data.contents.empty()) return tag;
    // The outermost stack is at depth 0, so containers at depths 0 to 7 keep their items. One at
    // depth 8 keeps its name and other data but loses its contents, counted as one however many
    // there are.
    if (nesting >= kMaxItemNesting) {
        ++run.left_out;
        return tag;
    }
    if (nbt::tag_list items = contents_of(data, run, nesting); !items.empty()) tag.put("Items", std::move(items));
    return tag;
}

JavaItemData item_data(const tag_compound& java_item, std::string_view bare) {
    // Components win when a stack carries both forms; the two are not merged.
    if (const tag_compound* components = compound_member(java_item, "components")) {
        return java_item_data_of_components(*components);
    }
    if (const tag_compound* tag = compound_member(java_item, "tag")) {
        return java_item_data_of_tag(*tag, bare == "written_book");
    }
    return JavaItemData{};
}

std::optional<tag_compound> stack_of(const tag_compound& java_item, ItemRun& run, int nesting) {
    const std::string* id = string_member(java_item, "id");
    // A stack without an id is dropped uncounted, unlike one whose item the table lacks.
    if (id == nullptr) return std::nullopt;
    const std::string_view bare = without_minecraft_namespace(*id);
    const std::optional<BedrockItemKind> kind = run.kind_of(bare);
    if (!kind) {
        ++run.left_out;
        return std::nullopt;
    }
    // The capitalised key is tried first, then the lower-case one, and a stack with neither counts
    // as 1. The clamp below keeps the number within a signed byte: 200 becomes 127 and -3 becomes
    // 0.
    const std::int64_t count = integer_member(java_item, "Count").value_or(integer_member(java_item, "count").value_or(1));
    const JavaItemData data = item_data(java_item, bare);
    tag_compound stack;
    stack.put("Name", kind->name);
    stack.put("Count", static_cast<std::int8_t>(std::clamp<std::int64_t>(count, 0, kMaxStackCount)));
    stack.put("Damage", item_data_value(bare, *kind, data, run));
    stack.put("WasPickedUp", std::int8_t{0});
    if (tag_compound tag = item_tag(data, run, nesting); !tag.empty()) stack.put("tag", std::move(tag));
    return stack;
}

}  // namespace

std::string bedrock_item_name(std::string_view java_id) {
    const ItemRun run;
    const std::string_view bare = without_minecraft_namespace(java_id);
    std::optional<BedrockItemKind> kind = run.kind_of(bare);
    // An id the table lacks still gets a name here, built as if there were no table, and is not
    // counted as left out.
    return kind ? std::move(kind->name) : built_in_kind(bare).name;
}

std::optional<tag_compound> bedrock_item_stack(const tag_compound& java_item) {
    ItemRun run;
    return stack_of(java_item, run, 0);
}

nbt::tag_list bedrock_item_list(const nbt::tag_list& java_items, int (*slot_of)(int java_slot)) {
    nbt::tag_list items(tag_type::Compound);
    if (java_items.el_type() != tag_type::Compound) return items;
    // One run serves the whole list, so its stacks share a table and the tally is reported once at
    // the end.
    ItemRun run;
    for (const nbt::value& entry : java_items) {
        if (!entry) continue;
        const auto& java_item = entry.as<tag_compound>();
        const std::optional<std::int64_t> slot = integer_member(java_item, "Slot");
        // The number is checked before the cast and the call, so slot_of sees 0 to 127; its answer
        // is checked again because it is written as a signed byte.
        if (!slot || *slot < 0 || *slot > INT8_MAX) continue;
        const int bedrock_slot = slot_of(static_cast<int>(*slot));
        if (bedrock_slot < 0 || bedrock_slot > INT8_MAX) continue;
        std::optional<tag_compound> stack = stack_of(java_item, run, 0);
        if (!stack) continue;
        stack->put("Slot", static_cast<std::int8_t>(bedrock_slot));
        items.push_back(std::move(*stack));
    }
    return items;
}

}  // namespace korvel
