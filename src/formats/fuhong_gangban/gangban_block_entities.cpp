/*
 * Builds the little-endian NBT bytes of one compound from the JSON of a command block or an item
 * list, or takes them from an NBT text inside a block array. The two command builders fill a
 * compound, check it beside its source JSON and only then serialize it, while the item builder
 * charges each item as it is added. They differ in strictness: a cmds object throws on a member of
 * the wrong type, while a stream block's command gives it a default or leaves its tag out. No
 * state is kept between calls.
 */
#include "formats/fuhong_gangban/gangban_block_entities.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "blocks/bounded_json_document.hpp"
#include "blocks/typed_nbt_text.hpp"
#include "formats/common/container_block_entity_id.hpp"
#include "formats/fuhong_gangban/gangban_values.hpp"
#include "nbt/nbt_tags.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel {
namespace {

// The command block kind of a "mode" text; none for texts outside the table.
std::optional<std::int32_t> command_mode(std::string mode) {
    // Folds ASCII letters only, so the result does not depend on the locale and other bytes pass
    // unchanged: "Repeat" matches as "repeat".
    std::transform(mode.begin(), mode.end(), mode.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (mode == "impulse" || mode == "normal" || mode == "tick") return 0;
    if (mode == "repeat" || mode == "repeating") return 1;
    if (mode == "chain") return 2;
    return std::nullopt;
}

// "tick" as an int32: integers wrap to 32 bits, true is 1, and floating-point
// numbers are truncated and clamped, where a plain cast would be undefined.
std::int32_t tick_delay(const nlohmann::json& cmds) {
    const auto tick = cmds.find("tick");
    if (tick == cmds.end()) return 0;
    if (tick->is_number_float()) {
        const double value = tick->get<double>();
        // NaN has to go first: std::clamp would hand it back unchanged, and casting it to an
        // integer is undefined.
        if (std::isnan(value)) return 0;
        constexpr double kLow = std::numeric_limits<std::int32_t>::min();
        constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
        // Both limits are exact as doubles, so the clamped value always fits: 3.9 gives 3, -3.9
        // gives -3 and 1e10 gives 2147483647.
        return static_cast<std::int32_t>(std::clamp(std::trunc(value), kLow, kHigh));
    }
    // The library counts unsigned numbers as integers too, hence this test before the general one.
    // 4294967297 keeps its low 32 bits and becomes 1.
    if (tick->is_number_unsigned()) return static_cast<std::int32_t>(tick->get<std::uint64_t>());
    if (tick->is_number_integer()) return static_cast<std::int32_t>(tick->get<std::int64_t>());
    // Booleans convert; every other type raises the library's own type error.
    return tick->get<std::int32_t>();
}

// The casts narrow to the tag's width, so a count of 200 is stored as the byte -56. A missing or
// non-string "ns" still writes "Name", as an empty string.
nbt::tag_compound item_compound(const nlohmann::json& item) {
    nbt::tag_compound compound;
    compound.put("Slot", static_cast<std::int8_t>(gangban_item_number(item, "slot")));
    const auto name = item.find("ns");
    compound.put("Name", name != item.end() && name->is_string() ? name->get<std::string>() : std::string());
    compound.put("Count", static_cast<std::int8_t>(gangban_item_number(item, "num")));
    compound.put("Damage", static_cast<std::int16_t>(gangban_item_number(item, "aux")));
    return compound;
}

// Unlike value(), this never throws on a wrong type: a 1 or a "true" text reads as false, the same
// as an absent member.
bool boolean_member(const nlohmann::json& object, const char* member) {
    const auto found = object.find(member);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

BlockEntityBytes build_gangban_command_block(const nlohmann::json& cmds, std::uint64_t max_tree_bytes) {
    if (!cmds.is_object()) throw std::runtime_error("cmds is not an object");
    // value() falls back to its default only when the member is absent; a member that is present
    // but null raises the type error.
    const bool automatic = cmds.value("auto", false);
    const std::string command = cmds.value("cmd", std::string());
    const std::string name = cmds.value("name", std::string());
    const std::string last = cmds.value("last", std::string());
    const std::int32_t tick = tick_delay(cmds);
    const bool should = cmds.value("should", false);
    const bool condition = cmds.value("condition", false);
    const bool on = cmds.value("on", false);
    // An absent "mode" becomes an empty text, which is not in the table, so LPCommandMode is left
    // out instead of being set to 0.
    const std::optional<std::int32_t> mode = command_mode(cmds.value("mode", std::string()));
    nbt::tag_compound block;
    block.put("id", "CommandBlock");
    block.put("Command", command);
    block.put("CustomName", name);
    block.put("LastOutput", last);
    block.put("TickDelay", tick);
    block.put("ExecuteOnFirstTick", byte_flag(automatic));
    block.put("TrackOutput", byte_flag(should));
    block.put("conditionalMode", byte_flag(condition));
    block.put("auto", byte_flag(automatic));
    block.put("Powered", byte_flag(on));
    if (mode) block.put("LPCommandMode", *mode);
    // The check throws past the budget, so it has to run before the serialized copy is made.
    check_tree_beside(cmds, block, max_tree_bytes);
    return nbt_to_le_bytes(block);
}

BlockEntityBytes build_gangban_command_block(const nlohmann::json& command, std::int32_t mode,
                                             std::uint64_t max_tree_bytes) {
    // find() gives end() on anything but an object, so every member then takes its default.
    nbt::tag_compound block;
    block.put("id", "CommandBlock");
    const auto text = command.find("cmd");
    block.put("Command", text != command.end() && text->is_string() ? text->get<std::string>() : std::string());
    if (const auto name = command.find("name"); name != command.end() && name->is_string()) {
        block.put("CustomName", name->get<std::string>());
    }
    // The number is converted before put() runs, so a delay that is refused leaves no half-made
    // tag behind.
    if (const auto delay = command.find("delay"); delay != command.end()) {
        try {
            block.put("TickDelay", gangban_json_int32(*delay, "command delay"));
        } catch (const std::runtime_error&) {
            // An unusable delay leaves the tag out.
        }
    }
    const bool automatic = boolean_member(command, "auto");
    block.put("ExecuteOnFirstTick", byte_flag(automatic));
    // The int8_t makes this a byte tag; a plain 0 would be stored as an int tag.
    block.put("TrackOutput", std::int8_t{0});
    block.put("conditionalMode", byte_flag(boolean_member(command, "condition")));
    block.put("auto", byte_flag(automatic));
    block.put("Powered", std::int8_t{0});
    // Written in every case and without a range check, unlike the cmds builder, which omits the
    // tag for an unknown mode.
    block.put("LPCommandMode", mode);
    block.put("LastOutput", std::string());
    check_tree_beside(command, block, max_tree_bytes);
    return nbt_to_le_bytes(block);
}

std::optional<BlockEntityBytes> build_gangban_items(std::string_view block_name, const nlohmann::json& items,
                                                    std::uint64_t max_tree_bytes) {
    if (!items.is_array()) return std::nullopt;
    // The JSON is counted first and each item then draws on what is left, so an oversized array is
    // refused at the item that crosses the limit, not after the whole list is built.
    nbt::TreeAllowance allowance = allowance_beside(items, max_tree_bytes);
    nbt::tag_list list(nbt::tag_type::Compound);
    for (const auto& element : items) {
        if (!element.is_object()) continue;
        nbt::tag_compound item = item_compound(element);
        // The item is charged before the move below, while it still holds its tags.
        allowance.take_element(item);
        list.push_back(std::move(item));
    }
    const std::string id = container_block_entity_id(block_name);
    // An id without items yields a compound with only "id", and items without an id yield only
    // "Items"; nothing is returned when both are lacking.
    if (id.empty() && list.size() == 0) return std::nullopt;
    nbt::tag_compound container;
    if (!id.empty()) container.put("id", id);
    if (list.size() != 0) container.put("Items", std::move(list));
    return nbt_to_le_bytes(container);
}

std::optional<BlockEntityBytes> gangban_block_array_nbt(const nlohmann::json& block_array,
                                                        std::uint64_t max_tree_bytes) {
    // Seven elements make index 6 valid; indexing a const array past its end is undefined in the
    // library, so the size is tested first.
    if (!block_array.is_array() || block_array.size() < 7) return std::nullopt;
    const nlohmann::json& marker = block_array[5];
    const nlohmann::json& text = block_array[6];
    if (!marker.is_string() || marker.get_ref<const std::string&>() != "nbt" || !text.is_string()) return std::nullopt;
    std::vector<std::uint8_t> parsed = parse_typed_nbt_or_drop(text.get_ref<const std::string&>(), max_tree_bytes);
    // Empty bytes become none, so a caller that tests the optional never gets an entity without
    // content.
    if (parsed.empty()) return std::nullopt;
    return parsed;
}

}  // namespace korvel
