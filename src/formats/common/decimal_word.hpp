#pragma once
// The strict coordinate word of the command-script readers: an optional "-"
// and one or more ASCII digits, the whole word, within the int32 range. No
// "+", blanks, fractions or trailing bytes.
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel {

std::optional<std::int32_t> parse_int32_word(std::string_view word);

}  // namespace korvel
