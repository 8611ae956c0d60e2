/*
 * Tests string states by running them through a format's own reader and comparing name, type and
 * text. The search stops at the first mismatch, which string_state_change_reason can then put into
 * words.
 */
#include "formats/common/string_state_read_back.hpp"

#include <algorithm>

namespace korvel {
namespace {

bool reads_back(const BlockStateProperty& state, WrittenStateReader read) {
    if (state.type != BlockStatePropertyType::string_value) return true;
    const std::optional<BlockStateProperty> back = read(state.name, state.value);
    // A reader that turns "12" into an int_value fails here even though the text is unchanged.
    return back && back->type == BlockStatePropertyType::string_value && back->name == state.name &&
           back->value == state.value;
}

}  // namespace

const BlockStateProperty* first_string_state_read_otherwise(std::span<const BlockStateProperty> states,
                                                            WrittenStateReader read) {
    const auto found = std::find_if(states.begin(), states.end(),
                                    [read](const BlockStateProperty& state) { return !reads_back(state, read); });
    // Points into the caller's states, so it is valid only as long as they are.
    return found == states.end() ? nullptr : &*found;
}

std::string string_state_change_reason(const BlockStateProperty& state) {
    return "字符串状态 " + state.name + "=" + state.value + " 读回时会改变类型或文本";
}

}  // namespace korvel
