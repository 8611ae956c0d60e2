#include <gtest/gtest.h>

#include "formats/schem/schem_row_index.hpp"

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

}  // namespace
}  // namespace korvel::schem
