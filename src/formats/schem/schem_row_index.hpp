#pragma once
// The row index over spooled Schem block data: the byte offset of each row
// (one line of x at fixed y and z) and, inside a row, the offsets of its
// 256-entry segments, so any row segment is reached after at most 255 entries.
#include <cstdint>
#include <vector>

#include "formats/schem/schem_encoded_reader.hpp"

namespace korvel::schem {

inline constexpr std::uint64_t kRowSegmentEntries = 256;
inline constexpr std::uint16_t kSegmentNotRecorded = 0xFFFF;
inline constexpr std::uint64_t kMaxRowIndexBytes = 0x8000000;  // 128 MiB

struct RowIndex {
    std::vector<std::uint64_t> row_offsets;
    std::vector<std::uint16_t> segment_offsets;
    std::uint64_t segments_per_row = 0;

    // Prepares an empty index for rows of width entries; false when the full
    // index would overflow or exceed 128 MiB. It grows only as entries arrive,
    // so a file that declares a large size but holds little data costs little.
    bool size_for(std::uint64_t width, std::uint64_t rows);

    // Records the start of entry x of a row at byte position p. Entries arrive
    // in order: rows ascending, x ascending within a row.
    void note_entry(std::uint64_t row, std::uint64_t x, std::uint64_t p) {
        if (x == 0) row_offsets.push_back(p);
        if (x % kRowSegmentEntries == 0) {
            const std::uint64_t within = p - row_offsets[row];
            segment_offsets.push_back(within < kSegmentNotRecorded ? static_cast<std::uint16_t>(within)
                                                                   : kSegmentNotRecorded);
        }
    }

    void clear();
};

// ceil(width / 256) segments per row; false when rows*8 + segments*rows*2
// overflows or exceeds the 128 MiB cap.
bool size_row_index(std::uint64_t width, std::uint64_t rows, std::uint64_t& segments_per_row,
                    std::uint64_t& segment_count);

// Decodes entries x0..x1 of a row into out[x - x0]; false on any failure
// (missing row or segment, failed seek, bytes beyond the row, bad varint,
// index above max).
bool decode_row_entries(EncodedReader& reader, const RowIndex& index, std::uint64_t block_data_bytes,
                        std::uint64_t row, std::uint64_t x0, std::uint64_t x1, std::uint32_t max,
                        std::uint32_t* out);

}  // namespace korvel::schem
