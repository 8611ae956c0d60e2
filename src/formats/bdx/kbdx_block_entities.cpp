/*
 * Turns one JSON element into a little-endian NBT compound with one of four builders: command
 * block, container, sign, or a plain copy of scalar members. kbdx_block_entity_nbt picks the
 * builder from the id and members, serialises the tree and then returns its charge, so the
 * allowance carries one tree at a time. Members are read leniently through the small readers at
 * the top: a missing or unusable value becomes a default or is left out. Going past the allowance
 * still throws.
 */
#include "formats/bdx/kbdx_block_entities.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "blocks/state_text.hpp"
#include "core/int32_range.hpp"
#include "core/text_trim.hpp"
#include "formats/common/json_value_helpers.hpp"
#include "nbt/tag_compound.hpp"
#include "nbt/tag_list.hpp"
#include "nbt/tag_primitive.hpp"
#include "nbt/tag_string.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel {
namespace {

using json = nlohmann::json;

constexpr std::int32_t kExecuteVersion = 38;
constexpr std::int32_t kPlainVersion = 19;

// Keys are lower case and without namespace, because kbdx_block_entity_id compares them only after
// lowering the name and cutting the default namespace. A block added here is also routed to
// container_nbt, through is_container.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kBlockEntityIds{{
    {"command_block", "CommandBlock"},
    {"repeating_command_block", "CommandBlock"},
    {"chain_command_block", "CommandBlock"},
    {"chest", "Chest"},
    {"trapped_chest", "Chest"},
    {"barrel", "Barrel"},
    {"hopper", "Hopper"},
    {"dispenser", "Dispenser"},
    {"dropper", "Dropper"},
    {"blast_furnace", "BlastFurnace"},
    {"furnace", "Furnace"},
    {"smoker", "Smoker"},
    {"crafter", "Crafter"},
}};

// The words that make an "execute" the newer command syntax.
constexpr std::array<std::string_view, 11> kExecuteSubcommands{
    "as", "at", "align", "anchored", "facing", "in", "positioned", "rotated", "if", "unless", "run"};

// Null only when the member is absent; a member holding JSON null still yields a pointer, so its
// type needs its own test. The pointer refers into the document and lasts no longer than it.
const json* member_of(const json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// Numbers count as true when not zero, text when it is "true" or "1" in any letter case. A missing
// member, null, an array, an object and other text, such as "yes", give false.
bool json_bool_field(const json& object, const char* name) {
    const json* value = member_of(object, name);
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number_integer()) return value->is_number_unsigned() ? value->get<std::uint64_t>() != 0
                                                                       : value->get<std::int64_t>() != 0;
    if (value->is_number_float()) return value->get<double>() != 0.0;  // NaN counts as true
    if (value->is_string()) {
        const std::string flag = to_lower_ascii(value->get_ref<const std::string&>());
        return flag == "true" || flag == "1";
    }
    return false;
}

// A missing member gives the literal nil text below, not an empty string, and that text is written
// into the compound.
std::string json_text_field(const json& object, const char* name) {
    const json* value = member_of(object, name);
    return value ? json_value_text(*value) : "<nil>";
}

std::string id_text_of(const json& element) {
    const json* id = member_of(element, "id");
    return id && id->is_string() ? id->get<std::string>() : std::string();
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Looks at each "execute" in the command, since one may follow another, skips the blanks after it
// and compares what comes next with the subcommand words. "execute as @a run say hi" matches "as"
// and gives true; "execute @a ~ ~ ~ say hi" meets '@' and gives false. next never passes
// command.size(), so substr cannot throw when the command ends at "execute".
bool uses_execute_subcommand(std::string_view command) {
    constexpr std::string_view kExecute = "execute";
    for (std::size_t at = command.find(kExecute); at != std::string_view::npos;
         at = command.find(kExecute, at + 1)) {
        std::size_t next = at + kExecute.size();
        while (next < command.size() && (command[next] == ' ' || command[next] == '\t')) ++next;
        for (const std::string_view word : kExecuteSubcommands) {
            if (command.substr(next, word.size()) == word) return true;
        }
    }
    return false;
}

// The first of the three members that holds text decides, even when trimming leaves it empty; an
// empty result makes container_nbt drop the item. A name that already has a colon keeps its
// namespace.
std::string item_block_name(const json& item) {
    for (const char* name : {"Name", "name", "ns"}) {
        const json* value = member_of(item, name);
        if (!value || !value->is_string()) continue;
        std::string text(trim_whitespace(value->get_ref<const std::string&>()));
        if (!text.empty() && text.find(':') == std::string::npos) text.insert(0, kDefaultNamespace);
        return text;
    }
    return {};
}

// Tries the names in order and returns the first value json_to_int64 accepts, so an unusable
// "Count" can still be replaced by "count" or "num"; zero when none fits.
std::int64_t item_int_field(const json& item, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const json* value = member_of(item, name);
        if (!value) continue;
        try {
            return json_to_int64(*value, name);
        } catch (const std::runtime_error&) {
            // A member that is no integer is passed over.
        }
    }
    return 0;
}

// The id the container and generic conversions write, when one results.
std::string written_id(const std::string& id_text) {
    std::string id = kbdx_block_entity_id(id_text);
    return id.empty() ? id_text : id;
}

nbt::tag_compound command_block_nbt(const json& element) {
    const std::string command = json_text_field(element, "Command");
    nbt::tag_compound compound;
    compound.put("id", "CommandBlock");
    compound.put("Command", command);
    compound.put("CustomName", json_text_field(element, "CustomName"));
    compound.put("ExecuteOnFirstTick", static_cast<std::int8_t>(json_bool_field(element, "ExecuteOnFirstTick")));
    compound.put("TrackOutput", static_cast<std::int8_t>(json_bool_field(element, "TrackOutput")));
    compound.put("conditionalMode", static_cast<std::int8_t>(json_bool_field(element, "isConditional")));
    // auto is the inverse of redstone: true gives 0, false or a missing member gives 1.
    compound.put("auto", static_cast<std::int8_t>(1 - static_cast<int>(json_bool_field(element, "redstone"))));
    compound.put("TickDelay", json_int32_field(element, "TickDelay").value_or(0));
    compound.put("Powered", std::int8_t{0});
    compound.put("LPCommandMode", json_int32_field(element, "Mode").value_or(0));
    compound.put("LastOutput", json_text_field(element, "LastOutput"));
    compound.put("Version", uses_execute_subcommand(command) ? kExecuteVersion : kPlainVersion);
    return compound;
}

nbt::tag_compound container_nbt(const json& element, const std::string& id_text, nbt::TreeAllowance& allowance) {
    nbt::tag_compound compound;
    if (const std::string id = written_id(id_text); !id.empty()) compound.put("id", id);
    nbt::tag_list items(nbt::tag_type::Compound);
    const json* listed = member_of(element, "Items");
    if (listed && listed->is_array()) {
        for (const json& item : *listed) {
            if (!item.is_object()) continue;
            std::string name = item_block_name(item);
            // Items without a usable name are dropped; the others keep their place, because the
            // slot is stored in each entry and not taken from its list index.
            if (name.empty()) continue;
            nbt::tag_compound entry;
            entry.put("Name", std::move(name));
            entry.put("Damage", static_cast<std::int16_t>(item_int_field(item, {"Damage", "damage", "aux"})));
            entry.put("Count", static_cast<std::int8_t>(item_int_field(item, {"Count", "count", "num"})));
            entry.put("Slot", static_cast<std::int8_t>(item_int_field(item, {"Slot", "slot"})));
            // Charged before the move: past the allowance this throws with the entry not yet
            // added, and a moved-from entry could no longer be measured.
            allowance.take_element(entry);
            items.push_back(std::move(entry));
        }
    }
    compound.put("Items", std::move(items));
    for (const char* name : {"CustomName", "Lock"}) {
        const json* value = member_of(element, name);
        if (value && value->is_string()) {
            nbt::tag_string text(value->get<std::string>());
            allowance.take_member(name, text);
            compound.put(name, std::move(text));
        }
    }
    return compound;
}

// Text wins over FrontText.Text, which is used only when Text gives nothing. An array is joined
// with newlines, so ["a", "", "b"] becomes three lines; elements that are not text go in as their
// JSON form. Two empty lines still make one newline, so such a sign does not fall back to
// FrontText.
std::string sign_text(const json& element) {
    std::string text;
    if (const json* value = member_of(element, "Text")) {
        if (value->is_string()) {
            text = value->get<std::string>();
        } else if (value->is_array()) {
            for (std::size_t i = 0; i < value->size(); ++i) {
                if (i > 0) text.push_back('\n');
                const json& line = (*value)[i];
                text += line.is_string() ? line.get_ref<const std::string&>() : line.dump();
            }
        }
    }
    const json* front = member_of(element, "FrontText");
    if (text.empty() && front && front->is_object()) {
        const json* front_text = member_of(*front, "Text");
        if (front_text && front_text->is_string()) text = front_text->get<std::string>();
    }
    return text;
}

// Text and Color are left out when there is nothing usable, while GlowingText is written whenever
// present: a boolean or number by its value, anything else as 0.
nbt::tag_compound sign_nbt(const json& element) {
    nbt::tag_compound compound;
    compound.put("id", "Sign");
    if (std::string text = sign_text(element); !text.empty()) compound.put("Text", std::move(text));
    const json* color = member_of(element, "Color");
    if (color && color->is_string()) compound.put("Color", color->get<std::string>());
    if (const json* glowing = member_of(element, "GlowingText")) {
        bool on = false;
        if (glowing->is_boolean()) {
            on = glowing->get<bool>();
        } else if (glowing->is_number()) {
            on = glowing->get<double>() != 0.0;  // NaN counts as not zero
        }
        compound.put("GlowingText", static_cast<std::int8_t>(on));
    }
    return compound;
}

// Puts a member once the allowance has room for it.
template <typename Value>
void put_counted(nbt::tag_compound& compound, const std::string& name, Value value, nbt::TreeAllowance& allowance) {
    nbt::value member(std::move(value));
    allowance.take_member(name, member.get());
    compound.put(name, std::move(member));
}

// Position and id are skipped because the caller keeps the position as a map key and the id is
// written first. Null, arrays and objects have no branch and are dropped, so an element with
// nothing but x, y and z gives an empty compound.
nbt::tag_compound generic_nbt(const json& element, const std::string& id_text, nbt::TreeAllowance& allowance) {
    nbt::tag_compound compound;
    if (const std::string id = written_id(id_text); !id.empty()) compound.put("id", id);
    for (const auto& [name, value] : element.items()) {
        if (name == "x" || name == "y" || name == "z" || name == "id") continue;
        if (value.is_string()) {
            put_counted(compound, name, nbt::tag_string(value.get<std::string>()), allowance);
        } else if (value.is_boolean()) {
            put_counted(compound, name, nbt::tag_byte(static_cast<std::int8_t>(value.get<bool>())), allowance);
        } else if (value.is_number_integer()) {
            // Keeps the low 32 bits of an integer of either sign instead of refusing large ones:
            // 4294967295 becomes -1, and -1 stays -1.
            const auto bits = value.is_number_unsigned() ? value.get<std::uint64_t>()
                                                         : static_cast<std::uint64_t>(value.get<std::int64_t>());
            put_counted(compound, name, nbt::tag_int(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits))),
                        allowance);
        } else if (value.is_number_float()) {
            put_counted(compound, name, nbt::tag_double(value.get<double>()), allowance);
        }
    }
    return compound;
}

bool is_container(const json& element, const std::string& id_text) {
    const json* items = member_of(element, "Items");
    if (items && items->is_array()) return true;
    // A container block without items keeps its id and an empty item list;
    // command blocks never get here.
    return !kbdx_block_entity_id(id_text).empty();
}

}  // namespace

std::optional<std::int32_t> json_int32_field(const json& object, const char* name) {
    const json* value = member_of(object, name);
    if (!value) return std::nullopt;
    // Tested before is_number_integer, which is also true for unsigned values: read as int64,
    // 18446744073709551615 would turn into -1 and pass the range check.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
        return static_cast<std::int32_t>(number);
    }
    if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(number);
    }
    if (value->is_number_float()) {
        // The range is checked before truncation, since converting a double outside int32 is
        // undefined. -3.7 gives -3, while 2147483647.5 is already above the maximum and gives
        // nothing.
        const double number = value->get<double>();
        // NaN fails both comparisons.
        if (!(number >= static_cast<double>(kInt32Min) && number <= static_cast<double>(kInt32Max)))
            return std::nullopt;
        return static_cast<std::int32_t>(std::trunc(number));
    }
    return std::nullopt;
}

// Exact matches come first, then names that contain "shulker_box", which covers the coloured ones:
// "White_Shulker_Box" is lowered and gives "ShulkerBox". A namespace other than the default stays
// in the name and fails the exact match.
std::string kbdx_block_entity_id(std::string_view id_text) {
    std::string name = to_lower_ascii(id_text);
    if (name.starts_with(kDefaultNamespace)) name.erase(0, kDefaultNamespace.size());
    for (const auto& [block, id] : kBlockEntityIds) {
        if (name == block) return std::string(id);
    }
    if (name.size() >= 11 && name.find("shulker_box") != std::string::npos) return "ShulkerBox";
    return {};
}

std::vector<std::uint8_t> kbdx_block_entity_nbt(const json& element, nbt::TreeAllowance& allowance) {
    const std::string id_text = id_text_of(element);
    const std::string lower_id = to_lower_ascii(id_text);
    // The builders charge by different routes, so the whole charge is measured as the difference
    // from this mark and returned in one step.
    const std::uint64_t held_before = allowance.taken();
    nbt::tag_compound compound;
    // The order matters: command blocks are in the id table too, so is_container would claim them
    // if asked first. It also comes before the sign test, so a sign with an Items array is written
    // as a container.
    if (ends_with(lower_id, "command_block")) {
        // Fixed members: counted once made.
        compound = command_block_nbt(element);
        allowance.take(nbt::tree_bytes(compound));
    } else if (is_container(element, id_text)) {
        compound = container_nbt(element, id_text, allowance);
    } else if (lower_id.size() > 3 && lower_id.find("sign") != std::string::npos) {
        compound = sign_nbt(element);
        allowance.take(nbt::tree_bytes(compound));
    } else {
        compound = generic_nbt(element, id_text, allowance);
    }
    std::vector<std::uint8_t> bytes;
    // Empty bytes tell the caller that there is nothing to keep, so an empty compound is not
    // serialised, which would still yield bytes.
    if (compound.size() != 0) bytes = nbt_to_le_bytes(compound);
    // The tree is dropped on return; the caller counts the bytes it keeps.
    allowance.give_back(allowance.taken() - held_before);
    return bytes;
}

}  // namespace korvel
