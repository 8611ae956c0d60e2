#pragma once
// Java keeps water in a block's cell as its `waterlogged=true` property;
// Bedrock keeps it as still water in the cell's second layer. The readers of
// Java texts mark such cells, and the placement fills the second layer.
#include <cstdint>
#include <optional>
#include <string_view>

#include "blocks/runtime_registry.hpp"

namespace korvel {

// True for a Java state text whose properties hold waterlogged=true (blanks
// around names and values allowed, as the fuzzy resolution allows them).
bool is_waterlogged_java_text(std::string_view text);

// The identifier of still water (level 0), the second-layer block of a
// waterlogged cell; empty when the registry does not know water.
std::optional<std::uint32_t> still_water_runtime_id(const RuntimeRegistry& registry);

}  // namespace korvel
