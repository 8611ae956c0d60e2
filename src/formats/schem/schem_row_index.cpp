/*
 * Sizes the row index under a fixed memory cap and uses it to decode part of one row without
 * reading the rows before it. size_for has to succeed before entries are noted, because it clears
 * the offsets and sets the segments_per_row by which decode_row_entries finds a segment.
 */
#include "formats/schem/schem_row_index.hpp"

#include <algorithm>
#include <limits>

namespace korvel::schem {

bool size_row_index(std::uint64_t width, std::uint64_t rows, std::uint64_t& segments_per_row,
                    std::uint64_t& segment_count) {
    // Rounds up without adding to width, which could overflow: 600 gives 2 full segments plus 1
    // for the remaining 88 entries.
    const std::uint64_t segments = width / kRowSegmentEntries + (width % kRowSegmentEntries != 0 ? 1 : 0);
    // Keeps rows * 8 below 2^64.
    if (rows > (std::uint64_t{1} << 61) - 1) return false;
    if (segments != 0 && rows > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / segments)
        return false;
    const std::uint64_t row_bytes = rows * 8;
    const std::uint64_t products = segments * rows;
    if (products > (std::numeric_limits<std::uint64_t>::max() - row_bytes) / 2) return false;
    if (row_bytes + products * 2 > kMaxRowIndexBytes) return false;
    segments_per_row = segments;
    segment_count = products;
    return true;
}

bool RowIndex::size_for(std::uint64_t width, std::uint64_t rows) {
    std::uint64_t segments = 0;
    std::uint64_t count = 0;
    // A refused size returns before clear(), leaving the existing index as it was.
    if (!size_row_index(width, rows, segments, count)) return false;
    clear();
    segments_per_row = segments;
    return true;
}

void RowIndex::clear() {
    row_offsets.clear();
    row_offsets.shrink_to_fit();
    segment_offsets.clear();
    segment_offsets.shrink_to_fit();
    segments_per_row = 0;
}

bool decode_row_entries(EncodedReader& reader, const RowIndex& index, std::uint64_t block_data_bytes,
                        std::uint64_t row, std::uint64_t x0, std::uint64_t x1, std::uint32_t max,
                        std::uint32_t* out) {
    const std::uint64_t rows = index.row_offsets.size();
    const std::uint64_t segment = x0 / kRowSegmentEntries;
    if (row >= rows || segment >= index.segments_per_row) return false;
    if (row * index.segments_per_row + segment >= index.segment_offsets.size()) return false;
    const std::uint16_t within = index.segment_offsets[row * index.segments_per_row + segment];
    const std::uint64_t row_start = index.row_offsets[row];
    // A segment starting 65535 bytes or more into its row has no recorded offset; decoding then
    // begins at the row's first entry.
    const std::uint64_t start = within == kSegmentNotRecorded ? row_start : row_start + within;
    std::uint64_t x = within == kSegmentNotRecorded ? 0 : segment * kRowSegmentEntries;
    // The last row has no successor, so it ends with the block data.
    const std::uint64_t end = row + 1 < rows ? index.row_offsets[row + 1] : block_data_bytes;
    if (end < start) return false;
    if (reader.offset() != start && !reader.seek(start, end - start)) return false;
    if (x > x1) return true;
    // Offsets only grow, so the row's end is checked once, after the last entry.
    const std::uint64_t skipped = std::min(x0, x1 + 1) - std::min(x, x0);
    // For x0 = 600 and x1 = 610, decoding starts at entry 512 and drops 88 values, or 600 when the
    // segment wasn't recorded. Dropped values are still held to max.
    if (skipped > 0 && !reader.read_values(skipped, max, [](std::uint32_t) {})) return false;
    if (x0 <= x1) {
        std::uint32_t* to = out;
        if (!reader.read_values(x1 - x0 + 1, max, [&to](std::uint32_t value) { *to++ = value; })) return false;
    }
    return reader.offset() <= end;
}

}  // namespace korvel::schem
