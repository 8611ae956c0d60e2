#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "formats/schem/schem_row_index.hpp"
#include "support/test_support.hpp"

namespace korvel::schem {
namespace {

// A file may declare 13 million rows and hold a few bytes: the index grows
// with the entries that arrive, never with the declared size.
TEST(SchemRowIndex, GrowsWithTheEntriesThatArrive) {
    RowIndex index;
    ASSERT_TRUE(index.size_for(1, 13107ull * 1024));
    EXPECT_EQ(index.row_offsets.capacity(), 0u);
    EXPECT_EQ(index.segment_offsets.capacity(), 0u);
    index.note_entry(0, 0, 0);
    index.note_entry(1, 0, 1);
    EXPECT_EQ(index.row_offsets, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(index.segment_offsets.size(), 2u);
    EXPECT_FALSE(index.size_for(1, 1ull << 40)) << "an index past its cap is refused before anything grows";
}

// Rows of 600 entries: segments at 0, 256 and 512, each recorded relative to its row.
TEST(SchemRowIndex, RecordsRowsAndSegmentsInOrder) {
    RowIndex index;
    ASSERT_TRUE(index.size_for(600, 2));
    std::uint64_t position = 0;
    for (std::uint64_t row = 0; row < 2; ++row) {
        for (std::uint64_t x = 0; x < 600; ++x) index.note_entry(row, x, position++);
    }
    EXPECT_EQ(index.segments_per_row, 3u);
    EXPECT_EQ(index.row_offsets, (std::vector<std::uint64_t>{0, 600}));
    EXPECT_EQ(index.segment_offsets, (std::vector<std::uint16_t>{0, 256, 512, 0, 256, 512}));
}

// Two rows of 600 entries, values 0..299 (one- and two-byte varints), spooled
// and indexed, read back over ranges that start in every segment, end at the
// row's end or inside it, and fail on an index above the maximum or a row
// whose bytes run past the next row's start.
TEST(SchemRowIndex, DecodesAnyRangeOfARow) {
    testkit::TempDir dir;
    const auto value_at = [](std::uint64_t row, std::uint64_t x) { return static_cast<std::uint32_t>((x * 7 + row * 3) % 300); };
    RowIndex index;
    ASSERT_TRUE(index.size_for(600, 2));
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t row = 0; row < 2; ++row) {
        for (std::uint64_t x = 0; x < 600; ++x) {
            index.note_entry(row, x, bytes.size());
            for (std::uint32_t v = value_at(row, x);; v >>= 7) {
                bytes.push_back(static_cast<std::uint8_t>(v < 0x80 ? v : (v & 0x7F) | 0x80));
                if (v < 0x80) break;
            }
        }
    }
    testkit::write_file_bytes(dir / "rows", bytes);
    EncodedReader reader(dir / "rows");
    ASSERT_TRUE(reader.good());
    struct Case {
        std::uint64_t row, x0, x1;
    };
    for (const Case c : {Case{0, 0, 599}, {1, 0, 15}, {0, 250, 270}, {1, 256, 511}, {0, 300, 599}, {1, 599, 599}, {0, 520, 530}}) {
        std::vector<std::uint32_t> out(c.x1 - c.x0 + 1, 9999);
        ASSERT_TRUE(decode_row_entries(reader, index, bytes.size(), c.row, c.x0, c.x1, 299, out.data()))
            << c.row << " " << c.x0;
        for (std::uint64_t x = c.x0; x <= c.x1; ++x) EXPECT_EQ(out[x - c.x0], value_at(c.row, x)) << c.row << " " << x;
    }
    std::vector<std::uint32_t> out(600);
    EXPECT_FALSE(decode_row_entries(reader, index, bytes.size(), 0, 0, 599, 298, out.data()));
    EXPECT_FALSE(decode_row_entries(reader, index, bytes.size(), 2, 0, 0, 299, out.data()));
    RowIndex short_row = index;
    short_row.row_offsets[1] -= 1;
    EXPECT_FALSE(decode_row_entries(reader, short_row, bytes.size(), 0, 500, 599, 299, out.data()));
    EXPECT_TRUE(decode_row_entries(reader, short_row, bytes.size(), 0, 500, 598, 299, out.data()));
}

}  // namespace
}  // namespace korvel::schem
