#pragma once
// The selection of a world read as a structure: two block corners written
// into a world's name or its LevelName as "@[x,y,z]~[x,y,z]".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "core/value_types.hpp"

namespace korvel {

using SelectionCorners = std::pair<BlockPos, BlockPos>;

// The first "@[x,y,z]~[x,y,z]" of the text (each number an optional '-' and
// ASCII digits); nothing when there is none or when a number of that first
// match does not fit 32 bits. Linear in the text's length.
std::optional<SelectionCorners> parse_selection(std::string_view text);

// parse_selection of the string LevelName of a level.dat; nothing when the
// file cannot be read or parsed (its tag tree past max_tree_bytes included)
// or holds no such string.
std::optional<SelectionCorners> selection_from_level_dat(const std::filesystem::path& level_dat,
                                                         std::uint64_t max_tree_bytes);

}  // namespace korvel
