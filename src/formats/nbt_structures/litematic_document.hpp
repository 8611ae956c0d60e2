#pragma once
// What a Litematic document holds for the reader, gathered in one streaming
// pass: every region's position, size, palette texts, packed words and tile
// entities; everything else is skipped unread.
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "core/block_entity_cells.hpp"
#include "core/kept_bytes.hpp"
#include "core/value_types.hpp"

namespace korvel {

// How a recognised region field was met.
enum class LitematicField : std::uint8_t { absent = 0, wrong_type = 1, read = 2 };

struct LitematicRegion {
    explicit LitematicRegion(KeptBytes& kept) : tile_entities(kept) {}

    std::string name;
    bool is_compound = false;
    BlockPos position;  // components absent or of another type are 0
    Size size;
    // Indices into LitematicDocument::palette_texts, in palette order.
    std::vector<std::uint32_t> palette;
    std::vector<std::uint64_t> words;
    // Positions relative to the region's lowest corner, as stored; a later
    // entry at a cell replaces the earlier.
    BlockEntityCells tile_entities;
    LitematicField position_state = LitematicField::absent;
    LitematicField size_state = LitematicField::absent;
    LitematicField palette_state = LitematicField::absent;
    LitematicField words_state = LitematicField::absent;
};

struct LitematicDocument {
    bool regions_found = false;
    bool regions_is_compound = false;
    // In ascending byte order of their names; of two regions with one name the first.
    std::vector<LitematicRegion> regions;
    // Each distinct palette text once, so a palette of repeats costs 4 bytes an entry.
    std::vector<std::string> palette_texts;
};

// Walks the decompressed document; raises nbt::io::input_error (and the
// stream's own errors) on malformed input and on a tile entity's tag tree
// past the room `kept` has, a runtime error before the packed words would
// pass it, and std::length_error before the tile entities would. The words
// and the tile entities kept count in `kept`.
LitematicDocument scan_litematic_document(std::istream& in, KeptBytes& kept);

}  // namespace korvel
