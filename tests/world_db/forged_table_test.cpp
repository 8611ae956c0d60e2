// Whole tables read through LevelDB's own table reader, which must reach our
// block reader: raw DEFLATE data and index blocks, and the failures that a
// damaged block passes on to iteration.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/table_file.hpp"

namespace {

using worlddb_test::forgeTable;
using worlddb_test::ForgedTableOptions;
using worlddb_test::readTable;

// Makes 40 entries with values of 200 to 239 bytes. Numbering from 1000 keeps the keys equally
// long, so their sorted order is also their numeric order.
std::map<std::string, std::string> sampleEntries() {
    std::map<std::string, std::string> entries;
    for (int i = 0; i < 40; ++i) {
        entries["key-" + std::to_string(1000 + i)] = std::string(200 + i, static_cast<char>('a' + i % 26));
    }
    return entries;
}

TEST(ForgedTable, RawDeflateBlocksReadThroughLevelDbTables) {
    // Runs with the index block stored plainly (0) and as raw DEFLATE (4), while the data blocks
    // use 4 throughout.
    for (const std::uint8_t indexId : {0, 4}) {
        for (const bool ownsMemory : {false, true}) {
            const std::string table = forgeTable(sampleEntries(), {4, 7, indexId});
            const auto read = readTable(table, true, ownsMemory);
            ASSERT_TRUE(read.status.ok()) << read.status.ToString();
            EXPECT_EQ(read.entries, sampleEntries());
        }
    }
}

TEST(ForgedTable, StoredBlocksStillRead) {
    const auto read = readTable(forgeTable(sampleEntries(), {0, 5, 0}), true, false);
    ASSERT_TRUE(read.status.ok()) << read.status.ToString();
    EXPECT_EQ(read.entries, sampleEntries());
}

TEST(ForgedTable, ForeignIdsFailTheIteration) {
    // The expected texts are compared whole, so a change in LevelDB's wording would fail this test
    // too.
    const std::pair<std::uint8_t, const char*> cases[] = {
        {1, "Corruption: corrupted snappy compressed block length"},
        {2, "Corruption: corrupted zstd compressed block length"},
        {3, "Corruption: bad block type"},
    };
    for (const auto& [id, message] : cases) {
        const auto read = readTable(forgeTable(sampleEntries(), {id, 7, 0}), false, false);
        EXPECT_EQ(read.status.ToString(), message);
        EXPECT_TRUE(read.entries.empty());
    }
}

TEST(ForgedTable, CutShortStreamFailsTheIterationWithoutHanging) {
    ForgedTableOptions options{4, 7, 0};
    options.damageFirstDataBlock = [](std::string stored) { return stored.substr(0, stored.size() / 2); };
    for (const bool ownsMemory : {false, true}) {
        // Checksum verification is off, so the halved stream reaches the decompressor instead of
        // being turned away earlier as a checksum mismatch.
        const auto read = readTable(forgeTable(sampleEntries(), options), false, ownsMemory);
        EXPECT_EQ(read.status.ToString(), "Corruption: corrupted zlib compressed block contents");
    }
}

TEST(ForgedTable, BlockInflatingFarPastFourTimesItsSizeReads) {
    std::map<std::string, std::string> entries;
    for (int i = 0; i < 6; ++i) entries["zeros-00" + std::to_string(i)] = std::string(20000, '\0');
    const std::string table = forgeTable(entries, {4, 6, 0});
    const auto blocks = worlddb_test::scanTableBlocks(table);
    // The six entries fit in one data block, which follows the metaindex and index blocks in the
    // scan and so has position 2.
    ASSERT_EQ(blocks.size(), 3u);
    // Confirms that the case does its job: the values alone take 6 * 20000 = 120000 bytes, so an
    // output buffer of four times the stored size would be too small.
    ASSERT_LT(blocks[2].size * 4, 120000u);
    const auto read = readTable(table, true, false);
    ASSERT_TRUE(read.status.ok()) << read.status.ToString();
    EXPECT_EQ(read.entries, entries);
}

TEST(ForgedTable, WrongChecksumMattersOnlyWhenVerifying) {
    ForgedTableOptions options{4, 7, 0};
    // Padding after the end of the stream leaves the block readable but its checksum wrong.
    options.damageFirstDataBlock = [](std::string stored) { return stored + "pad"; };
    const std::string table = forgeTable(sampleEntries(), options);
    // The same bytes are read twice, and only the verification flag differs.
    const auto unchecked = readTable(table, false, false);
    ASSERT_TRUE(unchecked.status.ok()) << unchecked.status.ToString();
    EXPECT_EQ(unchecked.entries, sampleEntries());
    const auto checked = readTable(table, true, false);
    EXPECT_EQ(checked.status.ToString(), "Corruption: block checksum mismatch");
}

TEST(ForgedTable, ScanSeesEveryBlockWithItsId) {
    const std::string table = forgeTable(sampleEntries(), {4, 10, 4});
    const auto blocks = worlddb_test::scanTableBlocks(table);
    // Forty entries at ten a block make four data blocks, besides the metaindex and the index.
    ASSERT_EQ(blocks.size(), 2u + 4u);
    EXPECT_EQ(blocks[0].id, 0);  // metaindex
    for (std::size_t i = 1; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].id, 4);
}

}  // namespace
