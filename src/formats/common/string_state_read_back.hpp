#pragma once
// Whether the string states of a block, written bare into a text format's
// state list, come back as the same strings from that format's reader: a
// reader that types "true" as a flag or "12" as a number, or cuts a value at
// a comma, would change an add-on's block without a word.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "blocks/block_state.hpp"

namespace korvel {

// The property a format's reader makes of one state written key=value, the
// value bare; nothing when it makes none or more than one.
using WrittenStateReader = std::optional<BlockStateProperty> (*)(std::string_view key, std::string_view value);

// The first string state that `read` takes back as another name, type or
// text; null when each comes back the same. States of other types are left
// to their writer.
const BlockStateProperty* first_string_state_read_otherwise(std::span<const BlockStateProperty> states,
                                                            WrittenStateReader read);

// Why a writer refuses such a state: "字符串状态 key=value 读回时会改变类型或文本".
std::string string_state_change_reason(const BlockStateProperty& state);

}  // namespace korvel
