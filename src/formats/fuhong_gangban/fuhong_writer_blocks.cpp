/*
 * Decides how a runtime identifier is written as text and what extra JSON its blocks carry.
 * Spelling prefers a numeric aux value and falls back to a state list inside the name. The extra's
 * shape is then chosen from that spelled name, and its values come from the block entity or from
 * defaults.
 */
#include "formats/fuhong_gangban/fuhong_writer_blocks.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "blocks/runtime_registry.hpp"
#include "blocks/state_text.hpp"
#include "formats/common/container_block_entity_id.hpp"
#include "formats/common/nbt_child_tags.hpp"
#include "formats/common/string_state_read_back.hpp"
#include "formats/fuhong_gangban/fuhong_block_text.hpp"
#include "nbt/nbt_tags.hpp"

namespace korvel {
namespace {

constexpr int kLegacyAuxCount = 256;
constexpr std::string_view kCommandBlockId = "CommandBlock";
constexpr std::string_view kSignId = "Sign";
constexpr std::string_view kHangingSignId = "HangingSign";

// Byte properties are written as booleans: "0" becomes false and any other value true. Other types
// keep their text.
std::string property_text(const BlockStateProperty& property) {
    if (property.type != BlockStatePropertyType::byte_value) return property.value;
    return property.value == "0" ? "false" : "true";
}

// What the reader takes from one state as fuhong_block_text writes it.
std::optional<BlockStateProperty> read_fuhong_state(std::string_view key, std::string_view value) {
    std::string piece(key);
    piece.append("=").append(value);
    std::vector<BlockStateProperty> read = fuhong_state_list_properties(piece);
    // Anything but exactly one property means the text did not survive the reader's own parser.
    if (read.size() != 1) return std::nullopt;
    return std::move(read.front());
}

std::string text_of(const nbt::tag_compound& compound, const char* key) {
    return nbt_string_value(find_child_tag(compound, key));
}

std::int64_t integer_of(const nbt::tag_compound& compound, const char* key) {
    return nbt_integer_value(find_child_tag(compound, key));
}

nlohmann::json command_block_extra(const nbt::tag_compound* block) {
    // The defaults have the same four places as a real element: command, delay, auto flag, custom
    // name.
    if (block == nullptr) return nlohmann::json::array({"", 0, 0, ""});
    return nlohmann::json::array({text_of(*block, "Command"), integer_of(*block, "TickDelay"),
                                  integer_of(*block, "auto") != 0 ? 1 : 0, text_of(*block, "CustomName")});
}

nlohmann::json sign_extra(const nbt::tag_compound* block) {
    if (block == nullptr) return "";
    const nbt::value* front = find_child_tag(*block, "FrontText");
    // The front text is preferred when it is a compound; otherwise the text is taken from the top
    // level. No back text is written.
    if (front != nullptr && *front && front->get_type() == nbt::tag_type::Compound) {
        return text_of(front->as<nbt::tag_compound>(), "Text");
    }
    return text_of(*block, "Text");
}

nlohmann::json container_extra(const nbt::tag_compound* block) {
    nlohmann::json items = nlohmann::json::array();
    if (block == nullptr) return items;
    const nbt::value* list = find_child_tag(*block, "Items");
    if (list == nullptr || !*list || list->get_type() != nbt::tag_type::List) return items;
    for (const nbt::value& element : list->as<nbt::tag_list>()) {
        if (!element || element.get_type() != nbt::tag_type::Compound) continue;
        const auto& item = element.as<nbt::tag_compound>();
        std::string name = text_of(item, "Name");
        // An item without a name is dropped. The others keep their places, because each one
        // carries its own slot number.
        if (name.empty()) continue;
        items.push_back(nlohmann::json::array(
            {std::move(name), integer_of(item, "Damage"), integer_of(item, "Count"), integer_of(item, "Slot")}));
    }
    return items;
}

}  // namespace

// Tries the spellings in order: the state's own data value, the lowest aux that resolves to this
// identifier, plain aux 0 for a state without properties, and last a sorted state list.
FuHongBlockText fuhong_block_text(const RuntimeRegistry& registry, std::uint32_t runtime_id) {
    const auto state = registry.find_block_state(runtime_id);
    std::string name = state ? state->name : "minecraft:unknown";
    // Done before the lookups, so "stone" is looked up and written as "minecraft:stone".
    if (name.find(':') == std::string::npos) name = "minecraft:" + name;
    // The game's own data value of the state, which it reads back as the same state.
    if (const auto data = registry.find_legacy_data_value(name, runtime_id)) return {name, *data};
    // A name's default also answers data values its rows leave out.
    for (int aux = 0; aux < kLegacyAuxCount; ++aux) {
        if (registry.find_legacy_runtime_id(name, static_cast<std::uint16_t>(aux)) == runtime_id) {
            return {name, aux};
        }
    }
    if (!state || state->states.empty()) return {name, 0};
    std::vector<BlockStateProperty> properties = state->states;
    std::sort(properties.begin(), properties.end(),
              [](const BlockStateProperty& a, const BlockStateProperty& b) { return a.name < b.name; });
    // Checked before the list is written, so a state that would change on reading stops the
    // export.
    if (const BlockStateProperty* changed = first_string_state_read_otherwise(properties, read_fuhong_state)) {
        throw std::runtime_error("FuHong writer: " + name + " 的" + string_state_change_reason(*changed));
    }
    name += "[";
    for (std::size_t i = 0; i < properties.size(); ++i) {
        if (i > 0) name += ",";
        // A direction of 2 and a byte open_bit of 1 on a trapdoor give
        // "minecraft:trapdoor[direction=2,open_bit=true]", with aux 0.
        name += properties[i].name + "=" + property_text(properties[i]);
    }
    return {name + "]", 0};
}

std::string strip_state_list(std::string text) {
    // Text without a bracket comes back unchanged.
    const std::size_t bracket = text.find('[');
    if (bracket != std::string::npos) text.resize(bracket);
    return text;
}

bool has_fuhong_extra_data(const std::string& text) {
    const std::string lower = to_lower_ascii(text);
    if (lower.find("command_block") != std::string::npos) return true;
    // Signs and containers are told by the name: a redstone wire's "redstone_signal" state is no sign.
    const std::string name = strip_state_list(lower);
    // A part of the name is enough, so wall and hanging signs match as well.
    return name.find("sign") != std::string::npos || !container_block_entity_id(name).empty();
}

bool fuhong_keeps_block_entity(std::string_view id) {
    return id == kCommandBlockId || id == kSignId || id == kHangingSignId || is_container_block_entity_id(id);
}

// Tests in the same order as has_fuhong_extra_data and treats whatever is left as a container. Ask
// that function first: a plain block would get an empty item list here.
nlohmann::json fuhong_extra_json(const std::string& text, const nbt::tag_compound* block_entity) {
    const std::string lower = to_lower_ascii(text);
    if (lower.find("command_block") != std::string::npos) return command_block_extra(block_entity);
    if (strip_state_list(lower).find("sign") != std::string::npos) return sign_extra(block_entity);
    return container_extra(block_entity);
}

}  // namespace korvel
