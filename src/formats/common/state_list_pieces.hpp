#pragma once
// The "[key=value,...]" state lists of command scripts: split into pieces at
// commas outside quoted sections, and read with each format's own rule for a
// piece. One splitter serves MCFunction, TIBI and IBImport texts.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "blocks/block_state.hpp"

namespace korvel {

// The pieces of a list's inside, empty ones included; nothing when a quoted
// section stays open.
std::optional<std::vector<std::string_view>> split_state_list_pieces(std::string_view inside);

// Adds the property one piece names; false when the piece is malformed.
using StatePieceReader = bool (*)(std::string_view piece, std::vector<BlockStateProperty>& properties);

// No properties for an empty text; nothing for a text that is no bracketed
// list, holds an open quote, more than `max_properties` properties or a piece
// the reader refuses. Empty pieces are skipped.
std::optional<std::vector<BlockStateProperty>> parse_bracketed_state_list(std::string_view text,
                                                                          std::size_t max_properties,
                                                                          StatePieceReader read_piece);

// A property as command texts write values: "true"/"false" flags, 32-bit
// whole numbers, anything else as text.
BlockStateProperty command_text_property(std::string_view key, std::string_view value);

}  // namespace korvel
