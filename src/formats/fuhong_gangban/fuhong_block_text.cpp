/*
 * Turns block texts and extra JSON into runtime identifiers and block-entity compounds.
 * parse_fuhong_block_text splits a text into name and states, looks in the cache and asks the
 * registry on a miss. Block entities take two routes: build_fuhong_block_entity picks a builder by
 * the block text, while build_fuhong_v2_block_entity merges command data and an extra chosen by
 * index, sharing the same command builder. A null pointer from a builder means that there is no
 * block entity to store.
 */
#include "formats/fuhong_gangban/fuhong_block_text.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "blocks/block_text_resolver.hpp"
#include "blocks/bounded_json_document.hpp"
#include "blocks/runtime_registry.hpp"
#include "blocks/state_text.hpp"
#include "blocks/typed_nbt_text.hpp"
#include "blocks/unknown_block.hpp"
#include "formats/common/container_block_entity_id.hpp"
#include "formats/common/json_value_helpers.hpp"
#include "nbt/nbt_tags.hpp"

namespace korvel {
namespace {

constexpr std::int32_t kItemBlockVersion = 17959425;
// Alpha 255, red, green and blue 0.
constexpr std::int32_t kBlackSignTextColor = -16777216;

// Adds "key=value" pieces of a comma-separated list; earlier keys win.
void add_state_pieces(std::string_view list, FuHongStateMap& states) {
    std::size_t start = 0;
    // start may equal list.size(), after a trailing comma or for an empty list; that gives one
    // empty piece, which is skipped. For "a=1,a=2,b" the first piece stores a as 1, emplace
    // ignores the second, and the third is dropped for want of an equals sign.
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        const std::string piece = trim_space_and_quotes(list.substr(start, end - start));
        const std::size_t equals = piece.find('=');
        if (!piece.empty() && equals != std::string::npos) {
            // The split is at the first equals sign, so a further one stays in the value.
            states.emplace(trim_space_and_quotes(std::string_view(piece).substr(0, equals)),
                           trim_space_and_quotes(std::string_view(piece).substr(equals + 1)));
        }
        start = end + 1;
    }
}

// The state map is ordered by key, so equal states build an equal key however they were listed:
// "b=2,a=1" and "a=1,b=2" both end in "a=1,b=2,".
std::string cache_key(const std::string& name, const FuHongStateMap& states, std::int64_t aux) {
    std::string key = name + "|";
    if (states.empty()) return key + std::to_string(aux);
    for (const auto& [state, value] : states) key += state + "=" + value + ",";
    return key;
}

// The text's states typed as block texts are; keys in order, earlier keys won.
std::vector<BlockStateProperty> typed_states(const FuHongStateMap& states) {
    std::vector<BlockStateProperty> properties;
    properties.reserve(states.size());
    for (const auto& [key, value] : states) properties.push_back(block_text_property(key, value));
    return properties;
}

// Element min(i, length - 1) of a non-empty array member, else null.
nlohmann::json clamped_element(const nlohmann::json& object, const char* key, std::size_t index) {
    // Clamping lets a short list serve later blocks: with two elements, indices 1, 2 and 7 read
    // element 1. An empty array must be turned away first, since size() - 1 would wrap round and
    // let an index through.
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array() || found->empty()) return nullptr;
    return (*found)[std::min(index, found->size() - 1)];
}

// The casts narrow 64-bit JSON values to the tag widths written here, keeping the low bits: a
// count of 300 is stored as 44.
nbt::tag_compound item_compound(const std::string& name, std::int64_t damage, std::int64_t count,
                                std::int64_t slot) {
    nbt::tag_compound item;
    item.put("Name", name);
    item.put("Count", static_cast<std::int8_t>(count));
    item.put("Damage", static_cast<std::int16_t>(damage));
    item.put("Slot", static_cast<std::int8_t>(slot));
    return item;
}

// Takes an array in the order name, damage, count, slot, or an object under several spellings.
// Other shapes and arrays of fewer than four elements leave the name empty, and the nullopt that
// follows makes build_fuhong_items skip them.
std::optional<nbt::tag_compound> container_item(const nlohmann::json& element) {
    std::string name;
    std::int64_t damage = 0;
    std::int64_t count = 0;
    std::int64_t slot = 0;
    if (element.is_array() && element.size() >= 4) {
        name = normalize_item_name(json_value_text(element[0]));
        damage = json_to_int64_or_zero(element[1], "Damage");
        count = json_to_int64_or_zero(element[2], "Count");
        slot = json_to_int64_or_zero(element[3], "Slot");
    } else if (element.is_object()) {
        name = normalize_item_name(json_first_text(element, {"Name", "name", "ns"}));
        damage = json_first_integer(element, {"Damage", "damage", "aux"});
        count = json_first_integer(element, {"Count", "count", "num"});
        slot = json_first_integer(element, {"Slot", "slot"});
    }
    if (name.empty()) return std::nullopt;
    nbt::tag_compound item = item_compound(name, damage, count, slot);
    item.put("Block", make_item_block(name));
    return item;
}

// A string under "e" shadows "d": if it does not parse, the result is null and "d" is not tried.
// An "e" of another type is passed over, so "d" can still supply items.
std::unique_ptr<nbt::tag_compound> v2_extra_compound(const nlohmann::json& extra, std::string_view block_name,
                                                     std::uint64_t max_tree_bytes) {
    if (const auto e = extra.find("e"); e != extra.end() && e->is_string()) {
        const std::vector<std::uint8_t> parsed =
            parse_typed_nbt_or_drop(e->get_ref<const std::string&>(), max_tree_bytes);
        if (parsed.empty()) return nullptr;
        return nbt_compound_from_bytes(parsed);
    }
    if (const auto d = extra.find("d"); d != extra.end()) return build_fuhong_v2_items(block_name, *d, max_tree_bytes);
    return nullptr;
}

}  // namespace

// The emptiness test must come first, because back() on an empty string is undefined.
bool ends_with_bracket(const std::string& text) { return !text.empty() && text.back() == ']'; }

// The states passed in fill the map first, so a key that is also in the text's list keeps the
// caller's value. Name and states are settled before the cache is asked, which lets texts that
// differ just in state order or outer blanks share an entry.
std::uint32_t parse_fuhong_block_text(RuntimeRegistry& registry, FuHongBlockTextCache& cache, std::string text,
                                      std::int64_t aux, const FuHongStateMap& states) {
    std::string name = trim_space_and_quotes(text);
    FuHongStateMap working = states;
    const std::size_t bracket = name.find('[');
    if (bracket != std::string::npos && ends_with_bracket(name)) {
        // For "stone[a=1]" the size is 10 and the bracket is at 5, so 3 characters from position 6
        // are read. The last character is the closing bracket, so the length cannot fall below 0;
        // "stone[]" gives 0. This must run before name is cut, as the view points into it.
        add_state_pieces(std::string_view(name).substr(bracket + 1, name.size() - bracket - 2), working);
        name = trim_space_and_quotes(std::string_view(name).substr(0, bracket));
    }
    std::string key = cache_key(name, working, aux);
    if (const std::uint32_t* cached = cache.find(key)) return *cached;
    const Result<std::optional<std::uint32_t>> id =
        resolve_named_block(registry, name, typed_states(working), static_cast<std::uint16_t>(aux));
    // Two outcomes are kept apart: a failed result throws and caches nothing, while a good result
    // without a value falls back to the unknown block, which is cached like any other answer.
    if (!id.ok) throw std::length_error(id.error);
    const std::uint32_t resolved = id.value ? *id.value : unknown_block_runtime_id(registry);
    cache.add(std::move(key), resolved);
    return resolved;
}

// The list goes through a fresh map, so the properties come out in key order, not in list order.
std::vector<BlockStateProperty> fuhong_state_list_properties(std::string_view list) {
    FuHongStateMap states;
    add_state_pieces(list, states);
    return typed_states(states);
}

std::string fuhong_block_name(std::string_view block_text) {
    // Without a bracket find returns npos, and substr then takes the whole text.
    return trim_space_and_quotes(block_text.substr(0, block_text.find('[')));
}

std::unique_ptr<nbt::tag_compound> build_fuhong_block_entity(std::string_view block_text, const nlohmann::json& extra,
                                                             std::uint64_t max_tree_bytes) {
    // This test comes first, so a text that matches never reaches the container and sign rules.
    if (to_lower_ascii(block_text).find("command_block") != std::string::npos) {
        return build_fuhong_command_block(extra, max_tree_bytes);
    }
    // Containers and signs are told by the block name: a state list such as
    // "redstone_signal=..." names no sign, and a chest with states is a chest.
    const std::string name = fuhong_block_name(block_text);
    if (!trimmed_container_block_entity_id(name).empty()) return build_fuhong_items(name, extra, max_tree_bytes);
    if (to_lower_ascii(name).find("sign") != std::string::npos) {
        return build_fuhong_sign(block_text, extra, max_tree_bytes);
    }
    return nullptr;
}

// Reads extra by position: command, tick delay, auto flag, custom name. A shorter array gives
// delay 0, auto 0 and an empty name. build_fuhong_v2_block_entity lays out its array in this
// order, so the two must change together.
std::unique_ptr<nbt::tag_compound> build_fuhong_command_block(const nlohmann::json& extra,
                                                              std::uint64_t max_tree_bytes) {
    if (!extra.is_array() || extra.empty()) return nullptr;
    const std::size_t count = extra.size();
    const std::string command = json_value_text(extra[0]);
    auto block = std::make_unique<nbt::tag_compound>();
    block->put("id", "CommandBlock");
    block->put("Command", command);
    block->put("CustomName", count >= 4 ? json_value_text(extra[3]) : std::string());
    block->put("ExecuteOnFirstTick", std::int8_t{1});
    block->put("auto", static_cast<std::int8_t>(count >= 3 && json_to_bool(extra[2]) ? 1 : 0));
    const std::int64_t delay = count >= 2 ? json_to_int64_or_zero(extra[1], "TickDelay") : 0;
    // The step through uint32 keeps the low 32 bits of an oversized delay: 4294967297 becomes 1.
    block->put("TickDelay", static_cast<std::int32_t>(static_cast<std::uint32_t>(delay)));
    block->put("conditionalMode", std::int8_t{0});
    block->put("TrackOutput", std::int8_t{1});
    // The match is case-sensitive and may lie anywhere in the command.
    block->put("Version", command.find("execute") != std::string::npos ? std::int32_t{38} : std::int32_t{19});
    // This tree has a fixed set of members, so it is built first and measured once, unlike the
    // item lists, which are charged element by element.
    check_tree_beside(extra, *block, max_tree_bytes);
    return block;
}

// The callers take an empty result to mean that the block is no container.
std::string trimmed_container_block_entity_id(std::string_view block_text) {
    return container_block_entity_id(trim_space_and_quotes(block_text));
}

// A container whose extra is no array, or holds no usable element, still gets a compound with an
// empty Items list; build_fuhong_v2_items returns null when its list stays empty.
std::unique_ptr<nbt::tag_compound> build_fuhong_items(std::string_view block_text, const nlohmann::json& extra,
                                                      std::uint64_t max_tree_bytes) {
    const std::string id = trimmed_container_block_entity_id(block_text);
    if (id.empty()) return nullptr;
    nbt::TreeAllowance allowance = allowance_beside(extra, max_tree_bytes);
    nbt::tag_list items(nbt::tag_type::Compound);
    if (extra.is_array()) {
        for (const auto& element : extra) {
            auto item = container_item(element);
            if (!item) continue;
            // Charging the allowance before the push makes an oversized list throw while it is
            // being built, not once the whole tree is in memory.
            allowance.take_element(*item);
            items.push_back(std::move(*item));
        }
    }
    auto container = std::make_unique<nbt::tag_compound>();
    container->put("id", id);
    container->put("Findable", std::int8_t{0});
    container->put("IsOpened", std::int8_t{0});
    container->put("isMovable", std::int8_t{1});
    container->put("Items", std::move(items));
    return container;
}

std::unique_ptr<nbt::tag_compound> build_fuhong_sign(std::string_view block_text, const nlohmann::json& extra,
                                                     std::uint64_t max_tree_bytes) {
    std::string text;
    if (extra.is_array()) {
        // Array elements become lines: ["a", "b"] gives "a" and "b" with one newline between them
        // and none at the end. An empty array leaves the text empty.
        for (std::size_t i = 0; i < extra.size(); ++i) {
            if (i > 0) text += '\n';
            text += json_value_text(extra[i]);
        }
    } else {
        text = json_value_text(extra);
    }
    const std::string trimmed = trim_space_and_quotes(block_text);
    const bool hanging = trimmed.size() >= 12 && trimmed.ends_with("hanging_sign");
    auto sign = std::make_unique<nbt::tag_compound>();
    sign->put("id", hanging ? "HangingSign" : "Sign");
    sign->put("IsWaxed", std::int8_t{0});
    sign->put("isMovable", std::int8_t{1});
    // The extra data supplies the front text alone; the back is built from an empty text so that
    // both sides have the same members.
    sign->put("BackText", build_sign_text(std::string()));
    sign->put("FrontText", build_sign_text(std::move(text)));
    check_tree_beside(extra, *sign, max_tree_bytes);
    return sign;
}

nbt::tag_compound build_sign_text(std::string text) {
    nbt::tag_compound side;
    side.put("FilteredText", "");
    side.put("HideGlowOutline", std::int8_t{0});
    side.put("IgnoreLighting", std::int8_t{0});
    side.put("PersistFormatting", std::int8_t{1});
    side.put("SignTextColor", kBlackSignTextColor);
    side.put("Text", std::move(text));
    side.put("TextOwner", "");
    return side;
}

std::unique_ptr<nbt::tag_compound> build_fuhong_v2_items(std::string_view block_name, const nlohmann::json& items,
                                                         std::uint64_t max_tree_bytes) {
    if (!items.is_array() || items.empty()) return nullptr;
    nbt::TreeAllowance allowance = allowance_beside(items, max_tree_bytes);
    nbt::tag_list list(nbt::tag_type::Compound);
    for (const auto& element : items) {
        if (!element.is_object()) continue;
        nbt::tag_compound item = item_compound(normalize_item_name(json_first_text(element, {"name", "Name"})),
                                               json_first_integer(element, {"damage", "Damage"}),
                                               json_first_integer(element, {"count", "Count"}),
                                               json_first_integer(element, {"slot", "Slot"}));
        allowance.take_element(item);
        list.push_back(std::move(item));
    }
    // Null instead of an empty container, so that a merge with command data brings in no empty
    // Items list.
    if (list.empty()) return nullptr;
    auto container = std::make_unique<nbt::tag_compound>();
    // For a block that is no known container the id is left out, so in a merge the command's id
    // stays.
    if (std::string id = trimmed_container_block_entity_id(block_name); !id.empty()) container->put("id", id);
    container->put("Items", std::move(list));
    return container;
}

// Command data and extra are built apart and then joined, and either alone is enough. Command
// lists are clamped to their last element, but "d" must hold an object at exactly this index, so a
// short "d" gives later blocks no extra.
std::unique_ptr<nbt::tag_compound> build_fuhong_v2_block_entity(const nlohmann::json& entry, std::size_t index,
                                                                 std::string_view block_name,
                                                                 const FuHongStateMap& states,
                                                                 std::uint64_t max_tree_bytes) {
    std::unique_ptr<nbt::tag_compound> command;
    if (const auto c = entry.find("c"); c != entry.end() && c->is_object()) {
        // json::array keeps this a list of four; a bare initializer list of string-led pairs would
        // be read as an object. Absent members arrive as null elements, so the array is not empty
        // and the builder does not return null for it.
        command = build_fuhong_command_block(nlohmann::json::array(
            {clamped_element(*c, "c", index), clamped_element(*c, "t", index), clamped_element(*c, "a", index),
             clamped_element(*c, "n", index)}), max_tree_bytes);
    }
    std::unique_ptr<nbt::tag_compound> extra;
    if (const auto d = entry.find("d"); d != entry.end() && d->is_array() && d->size() > index &&
                                        (*d)[index].is_object()) {
        extra = v2_extra_compound((*d)[index], fuhong_block_name(block_name), max_tree_bytes);
    }
    std::unique_ptr<nbt::tag_compound> block_entity = std::move(command);
    if (!block_entity) {
        block_entity = std::move(extra);
    } else if (extra) {
        // On a clash the extra wins: a key it shares with the command replaces the command's
        // value.
        for (auto& [key, value] : *extra) block_entity->put(key, std::move(value));
    }
    if (!block_entity) return nullptr;
    // This runs after the merge so that the state overrides conditionalMode from either source.
    // "true" in any letter case gives 1 and other text 0. The state alone creates no block entity.
    if (const auto conditional = states.find("conditional_bit"); conditional != states.end()) {
        block_entity->put("conditionalMode",
                          static_cast<std::int8_t>(to_lower_ascii(conditional->second) == "true" ? 1 : 0));
    }
    // The command builder writes CustomName even when it is empty, and such a name is removed
    // here. The type is tested before the cast, since a parsed "e" text may hold another tag under
    // this key.
    if (const auto name = block_entity->find("CustomName");
        name != block_entity->end() && name->second.get_type() == nbt::tag_type::String &&
        name->second.as<nbt::tag_string>().get().empty()) {
        block_entity->erase("CustomName");
    }
    return block_entity;
}

// The block gets no states and val 0 whatever the item's damage, which stays in the item's own
// Damage member.
nbt::tag_compound make_item_block(std::string name) {
    nbt::tag_compound block;
    block.put("name", std::move(name));
    block.put("states", nbt::tag_compound());
    block.put("val", std::int16_t{0});
    block.put("version", kItemBlockVersion);
    return block;
}

// A null member counts as absent: {"Damage": null, "aux": 5} gives 5 when both names are listed.
// The first non-null member ends the search, so the order of names is the order of preference.
std::int64_t json_first_integer(const nlohmann::json& object, std::initializer_list<const char*> names) {
    if (!object.is_object()) return 0;
    for (const char* name : names) {
        const auto found = object.find(name);
        if (found != object.end() && !found->is_null()) return json_to_int64_or_zero(*found, name);
    }
    return 0;
}

// Searches as json_first_integer does; the empty text for no match is what makes container_item
// drop the element.
std::string json_first_text(const nlohmann::json& object, std::initializer_list<const char*> names) {
    if (!object.is_object()) return {};
    for (const char* name : names) {
        const auto found = object.find(name);
        if (found != object.end() && !found->is_null()) return json_value_text(*found);
    }
    return {};
}

// "stone" becomes "minecraft:stone" and "my:stone" stays as it is. Empty text must stay empty and
// not become a bare prefix, because container_item tells nameless items by it.
std::string normalize_item_name(std::string text) {
    std::string name = trim_space_and_quotes(text);
    if (!name.empty() && name.find(':') == std::string::npos) name = "minecraft:" + name;
    return name;
}

}  // namespace korvel
