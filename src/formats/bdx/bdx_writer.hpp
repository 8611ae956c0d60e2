#pragma once
// The BDX writer: any structure as a BDX command stream of constant-string
// definitions, cursor moves and placements, pulled a batch of chunk columns
// at a time and compressed as it is produced.
#include <filesystem>
#include <string>
#include <string_view>

#include "blocks/block_state.hpp"
#include "blocks/runtime_registry.hpp"
#include "core/options.hpp"
#include "core/structure.hpp"

namespace korvel {

Result<void> write_bdx(const IStructure& structure, RuntimeRegistry& registry, const std::filesystem::path& output,
                       const ConversionOptions& options);

// The state text stored beside a block name: properties sorted by name in
// square brackets, names and strings quoted, bytes as true or false.
std::string bdx_state_text(const BlockState& state);
// A backslash before every backslash and double quote.
std::string escape_state_text(std::string_view text);

}  // namespace korvel
