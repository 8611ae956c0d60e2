#pragma once
// The strict coordinate word of the command-script readers: an optional "-"
// and one or more ASCII digits, the whole word, within the int32 range. No
// "+", blanks, fractions or trailing bytes. A coordinate may lead with "~",
// read relative to the origin, which is 0.
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel {

std::optional<std::int32_t> parse_int32_word(std::string_view word);

// "~", "~5", "-3" and "7" read as 0, 5, -3 and 7; anything else has no value.
std::optional<std::int32_t> parse_coordinate_token(std::string_view token);

}  // namespace korvel
