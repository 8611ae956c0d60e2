#pragma once
// The metadata of a Construction file: its index of sections and the bounds
// of the structure, from the selection boxes or else the sections.
#include <cstdint>
#include <vector>

#include "core/value_types.hpp"
#include "nbt/tag_array.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel {

// One 23-byte little-endian record of "section_index_table".
struct SectionIndexEntry {
    std::int32_t x = 0;  // file coordinates of the section's lowest corner
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::uint8_t shape_x = 0;
    std::uint8_t shape_y = 0;
    std::uint8_t shape_z = 0;
    std::int32_t offset = 0;  // of the section's byte range in the file
    std::int32_t length = 0;

    // Sections without blocks or without a range are passed over.
    bool holds_blocks() const { return length > 0 && shape_x != 0 && shape_y != 0 && shape_z != 0; }
};

inline constexpr std::size_t kSectionIndexRecordBytes = 23;

// Fails on an empty table or one that is no whole number of records.
std::vector<SectionIndexEntry> parse_section_index(const nbt::tag_byte_array& table);

// A record that the table repeats later (same box, same byte range) places
// nothing its last occurrence does not: the earlier ones get length 0 and are
// passed over, so repeats cost neither reads nor non-air counts.
void pass_over_repeated_sections(std::vector<SectionIndexEntry>& sections);

struct ConstructionBounds {
    BlockPos min;  // file coordinate of the structure's local (0, 0, 0)
    Size size;
};

// From "selection_boxes" when they enclose something, else from the sections.
ConstructionBounds construction_bounds(const nbt::tag_compound& metadata, const std::vector<SectionIndexEntry>& sections);

}  // namespace korvel
