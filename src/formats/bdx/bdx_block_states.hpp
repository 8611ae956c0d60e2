#pragma once
// The state texts of BDX files: name[key=value,...] or {"key":value,...},
// with booleans, quoted strings and 32-bit integers as values.
#include <string>
#include <string_view>
#include <vector>

#include "blocks/block_state.hpp"

namespace korvel {

// The properties of the bracketed part of text, in text order, duplicates
// kept; no bracket gives none. Throws on a malformed text.
std::vector<BlockStateProperty> parse_block_states(std::string_view text);

// text without its surrounding double quotes, a backslash taking the next
// character literally; a text that is not quoted comes back as it is.
std::string unquote(std::string_view text);

}  // namespace korvel
