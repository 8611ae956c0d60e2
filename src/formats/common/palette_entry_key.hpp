#pragma once
// The cache key of a palette entry for the command-script writers: equal for
// entries that differ only in the order of their properties.
#include <string>

#include "blocks/block_state.hpp"

namespace korvel {

// name "|" version, then per property sorted by name, type, value:
// "|" name ":" type number "=" value.
std::string palette_entry_key(const BlockState& state);

}  // namespace korvel
