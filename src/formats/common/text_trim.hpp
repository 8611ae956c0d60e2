#pragma once
// The line trim of the command-script readers: space, tab, carriage return and
// line feed removed at both ends. It is the block-state trim under the name
// these readers use, so the two can never drift apart.
#include <string_view>

#include "blocks/state_text.hpp"

namespace korvel {

// A view into `text`; empty when nothing but those bytes remains.
inline std::string_view trim_whitespace(std::string_view text) { return trim_state_whitespace(text); }

}  // namespace korvel
