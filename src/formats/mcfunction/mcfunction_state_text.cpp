/*
 * Turns a runtime ID into the block-state text placed in a command, or into an error naming the ID
 * and a position. The state is resolved, checked for characters that would break the command, then
 * tested by reading its string properties back, and written out last. The writer does no escaping,
 * so it depends on those checks having passed.
 */
#include "formats/mcfunction/mcfunction_state_text.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "formats/common/string_state_read_back.hpp"
#include "formats/mcfunction/mcfunction_syntax.hpp"

namespace korvel {
namespace {

bool has_control_byte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes of multi-byte UTF-8 characters are negative and would count
        // as below 0x20 without this cast.
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

bool has_any(std::string_view text, std::string_view bytes) { return text.find_first_of(bytes) != std::string_view::npos; }

// What the script's reader takes from one state as state_command_text writes it.
std::optional<BlockStateProperty> read_mcfunction_state(std::string_view key, std::string_view value) {
    std::string text = "[";
    text.append(key).append("=").append(value).append("]");
    std::optional<std::vector<BlockStateProperty>> read = parse_state_list(text);
    // Text that splits into several properties, or none, counts as unreadable.
    if (!read || read->size() != 1) return std::nullopt;
    return std::move(read->front());
}

std::string corner_text(BlockPos corner) {
    return "(" + std::to_string(corner.x) + "," + std::to_string(corner.y) + "," + std::to_string(corner.z) + ")";
}

}  // namespace

// A name without a namespace gets "minecraft:", so "stone" becomes "minecraft:stone". Properties
// are sorted on a copy, which gives the same text whatever order the state lists them in.
std::string state_command_text(const BlockState& state) {
    std::string text = state.name.find(':') == std::string::npos ? "minecraft:" + state.name : state.name;
    if (state.states.empty()) return text;
    std::vector<BlockStateProperty> sorted = state.states;
    std::sort(sorted.begin(), sorted.end(), [](const BlockStateProperty& a, const BlockStateProperty& b) {
        return std::tie(a.name, a.type, a.value) < std::tie(b.name, b.type, b.value);
    });
    text += '[';
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) text += ',';
        text += sorted[i].name;
        text += '=';
        // Byte properties are written as booleans: "0" gives false and any other value gives true.
        if (sorted[i].type == BlockStatePropertyType::byte_value) {
            text += sorted[i].value == "0" ? "false" : "true";
        } else {
            text += sorted[i].value;
        }
    }
    text += ']';
    return text;
}

// Refuses the characters that delimit the written form. '=' is barred from property names but
// allowed in values.
bool command_safe_state(const BlockState& state) {
    if (has_control_byte(state.name) || has_any(state.name, " [")) return false;
    return std::none_of(state.states.begin(), state.states.end(), [](const BlockStateProperty& p) {
        return has_control_byte(p.name) || has_control_byte(p.value) || has_any(p.name, "=,]\"") ||
               has_any(p.value, ",]\"");
    });
}

const BlockStateProperty* string_state_read_otherwise(const BlockState& state) {
    return first_string_state_read_otherwise(state.states, read_mcfunction_state);
}

// `corner` serves the error messages and has no effect on the text, so a caller may cache the
// result by ID.
Result<std::string> bedrock_state_text(const RuntimeRegistry& registry, std::uint32_t runtime_id, BlockPos corner) {
    const std::optional<BlockState> state = registry.resolve_block_state(runtime_id);
    if (!state) {
        return make_failure<std::string>("MCFunction writer: runtime ID " + std::to_string(runtime_id) +
                                         " 没有 Bedrock block-state 映射，坐标: " + corner_text(corner));
    }
    if (!command_safe_state(*state)) {
        return make_failure<std::string>("MCFunction writer: runtime ID " + std::to_string(runtime_id) +
                                         " 的方块状态含有命令中不安全的字符，坐标: " + corner_text(corner));
    }
    // Runs after the character check, so the read-back sees no value containing a delimiter such
    // as ',' or ']'.
    if (const BlockStateProperty* changed = string_state_read_otherwise(*state)) {
        return make_failure<std::string>("MCFunction writer: runtime ID " + std::to_string(runtime_id) + " 的" +
                                         string_state_change_reason(*changed) + "，坐标: " + corner_text(corner));
    }
    return make_value(state_command_text(*state));
}

}  // namespace korvel
