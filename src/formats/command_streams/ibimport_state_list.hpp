#pragma once
// The state text of IBImport script lines: "[key=value,...]" as typed block
// properties, keys and values optionally JSON-quoted.
#include <string>
#include <string_view>
#include <vector>

#include "blocks/block_state.hpp"
#include "platform/result.hpp"

namespace korvel {

inline constexpr std::size_t kIbImportMaxProperties = 128;

// No properties for a text that is not a bracketed list or holds only blanks;
// a malformed list fails with its message.
Result<std::vector<BlockStateProperty>> parse_ibimport_block_state(std::string_view text);

// A trimmed text wrapped in double quotes is read as a JSON string (escapes
// applied); a quoted non-string gives the trimmed text, an invalid literal
// the bytes between the quotes. Anything else comes back trimmed.
std::string unquote_state_text(std::string_view text);

}  // namespace korvel
