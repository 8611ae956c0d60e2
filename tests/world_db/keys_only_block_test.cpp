// Table blocks read for their keys only: every key stays, values no longer
// than a block handle stay, longer ones read empty, and a block of any size
// is streamed through a small window; tables opened during such a walk serve
// whole reads afterwards.
#include <gtest/gtest.h>

#include <leveldb/db.h>
#include <leveldb/iterator.h>

#include <map>
#include <memory>
#include <string>

#include "support/test_support.hpp"
#include "support/table_file.hpp"
#include "world_storage/leveldb_block_format.hpp"
#include "world_storage/native_bedrock_world.hpp"

namespace {

using Delvane::blockformat::KeysOnlyBlockReads;
using Delvane::blockformat::kKeysOnlyWindowBytes;
using worlddb_test::MemoryFile;

constexpr std::size_t kBlockHandleBytes = leveldb::BlockHandle::kMaxEncodedLength;
constexpr std::size_t kMebibyte = std::size_t{1} << 20;

// Bytes no compressor shrinks, so a deflated block stays as large as they are.
std::string noise(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

std::string chestText(std::size_t size) {
    std::string text;
    while (text.size() < size) text += "minecraft:chest Items Slot Count ";
    text.resize(size);
    return text;
}

const std::string kLargeKey = "chunk-00-bbbbbb";

// One block's worth: a large value between short ones, one of them exactly
// as long as a block handle and one just longer.
std::map<std::string, std::string> entriesAround(const std::string& large) {
    return {{"chunk-00-aaaaaa", "v"},
            {kLargeKey, large},
            {"chunk-00-cccccc", std::string(kBlockHandleBytes, 'h')},
            {"chunk-00-dddddd", std::string(kBlockHandleBytes + 1, 'x')}};
}

std::map<std::string, std::string> keysOnlyEntries(std::map<std::string, std::string> entries) {
    for (auto& [key, value] : entries) {
        if (value.size() > kBlockHandleBytes) value.clear();
    }
    return entries;
}

struct KeysCase {
    const char* name;
    std::uint8_t id;
    std::size_t window;
    std::string large;
};

void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class KeysOnlyTables : public ::testing::TestWithParam<KeysCase> {};

TEST_P(KeysOnlyTables, KeepEveryKeyAndOnlyShortValues) {
    const KeysCase& c = GetParam();
    const auto entries = entriesAround(c.large);
    worlddb_test::ForgedTableOptions options;
    options.dataBlockId = c.id;
    options.indexBlockId = c.id;
    const std::string table = worlddb_test::forgeTable(entries, options);
    for (const bool verify : {false, true}) {
        for (const bool ownsMemory : {false, true}) {
            SCOPED_TRACE(std::string(verify ? "verified" : "unverified") + (ownsMemory ? ", mapped" : ", copied"));
            {
                const KeysOnlyBlockReads keysOnly(c.window);
                const auto read = worlddb_test::readTable(table, verify, ownsMemory);
                ASSERT_TRUE(read.status.ok()) << read.status.ToString();
                EXPECT_EQ(read.entries, keysOnlyEntries(entries));
            }
            // The mode ends with its scope.
            const auto whole = worlddb_test::readTable(table, verify, ownsMemory);
            ASSERT_TRUE(whole.status.ok()) << whole.status.ToString();
            EXPECT_EQ(whole.entries, entries);
        }
    }
}

// Small windows walk every header and restart point cut between pieces; a
// block past the window is rebuilt from memory, and one past a mebibyte is
// read from its file in pieces.
INSTANTIATE_TEST_SUITE_P(
    Blocks, KeysOnlyTables,
    ::testing::Values(KeysCase{"storedByteByByte", 0, 1, chestText(2000)},
                      KeysCase{"deflatedByteByByte", 4, 1, chestText(2000)},
                      KeysCase{"storedInSevens", 0, 7, chestText(3000)},
                      KeysCase{"deflatedInSevens", 4, 7, chestText(3000)},
                      KeysCase{"storedPastTheWindow", 0, kKeysOnlyWindowBytes, chestText(kKeysOnlyWindowBytes + 1)},
                      KeysCase{"deflatedPastTheWindow", 4, kKeysOnlyWindowBytes, chestText(kMebibyte)},
                      KeysCase{"storedFromTheFile", 0, kKeysOnlyWindowBytes, noise(kMebibyte + 100)},
                      KeysCase{"deflatedFromTheFile", 4, kKeysOnlyWindowBytes, noise(kMebibyte + 100)}),
    [](const auto& info) { return std::string(info.param.name); });

// The large record's block comes back with just its keys, as a block of its
// own that no cache keeps.
TEST(KeysOnlyBlocks, RebuiltBlockHoldsOnlyKeysAndIsNeverCached) {
    for (const std::uint8_t id : {Delvane::blockformat::kStoredBlock, Delvane::blockformat::kRawDeflateBlock}) {
        const std::string contents = worlddb_test::makeBlockContents(entriesAround(noise(2 * kMebibyte)));
        const std::string stored = id == 0 ? contents : worlddb_test::deflateRaw(contents);
        MemoryFile file(worlddb_test::withTrailer(stored, id), false);
        const KeysOnlyBlockReads keysOnly;
        const auto read = worlddb_test::readBlockAt(file, 0, stored.size(), true);
        ASSERT_TRUE(read.status.ok()) << read.status.ToString();
        EXPECT_EQ(read.data, worlddb_test::makeBlockContents(keysOnlyEntries(entriesAround(noise(2 * kMebibyte)))));
        EXPECT_TRUE(read.heapAllocated);
        EXPECT_FALSE(read.cachable);
    }
}

// A table's own blocks (index, metaindex, filter) are read with the cache
// allowed when LevelDB opens the table, and read whole, whatever their values.
TEST(KeysOnlyBlocks, BlocksReadWithTheCacheAllowedReadWhole) {
    const std::string contents = worlddb_test::makeBlockContents(entriesAround(noise(2 * kMebibyte)));
    MemoryFile file(worlddb_test::withTrailer(contents, Delvane::blockformat::kStoredBlock), false);
    const KeysOnlyBlockReads keysOnly(7);
    const auto read = worlddb_test::readBlockAt(file, 0, contents.size(), true, true);
    ASSERT_TRUE(read.status.ok()) << read.status.ToString();
    EXPECT_EQ(read.data, contents);
}

// A block of a filter's layout has no restart array: it is read as it is.
// Its run of zeros inflates from the last few input bytes, long after the
// input is read.
TEST(KeysOnlyBlocks, BlockOfAnotherLayoutReadsWhole) {
    const std::string filter = noise(300) + std::string(3000, '\0') + std::string("\x10\x01\x00\x00\x0b", 5);
    for (const std::uint8_t id : {Delvane::blockformat::kStoredBlock, Delvane::blockformat::kRawDeflateBlock}) {
        const std::string stored = id == 0 ? filter : worlddb_test::deflateRaw(filter);
        MemoryFile file(worlddb_test::withTrailer(stored, id), false);
        const KeysOnlyBlockReads keysOnly(7);
        const auto read = worlddb_test::readBlockAt(file, 0, stored.size(), true);
        ASSERT_TRUE(read.status.ok()) << read.status.ToString();
        EXPECT_EQ(read.data, filter);
    }
}

// The checksum of a block read in pieces is checked over all of them.
TEST(KeysOnlyBlocks, ChecksumOfABlockReadInPiecesIsChecked) {
    const std::string contents = worlddb_test::makeBlockContents(entriesAround(noise(kMebibyte + 100)));
    std::string block = worlddb_test::withTrailer(contents, 0);
    block[kMebibyte / 2] ^= 0x40;
    MemoryFile file(block, false);
    const KeysOnlyBlockReads keysOnly;
    EXPECT_EQ(worlddb_test::readBlockAt(file, 0, contents.size(), true).status.ToString(),
              "Corruption: block checksum mismatch");
    EXPECT_TRUE(worlddb_test::readBlockAt(file, 0, contents.size(), false).status.ok());
}

// A walk in keys-only mode opens tables (their index and bloom filter blocks
// read whole) that stay in the database's table cache: reads after it get
// every value whole.
TEST(KeysOnlyBlocks, TablesOpenedDuringAWalkServeWholeReads) {
    korvel::testkit::TempDir folder;
    std::map<std::string, std::string> entries;
    for (int i = 0; i < 40; ++i) {
        entries["chunk-" + std::to_string(100 + i) + "-key"] = i % 8 == 0 ? chestText(300000 + i) : "small";
    }
    const leveldb::Options options = Delvane::detail::NativeBedrockWorld::databaseOptions();
    {
        leveldb::DB* opened = nullptr;
        ASSERT_TRUE(leveldb::DB::Open(options, folder.path().string(), &opened).ok());
        const std::unique_ptr<leveldb::DB> database(opened);
        for (const auto& [key, value] : entries) ASSERT_TRUE(database->Put({}, key, value).ok());
        database->CompactRange(nullptr, nullptr);
    }
    leveldb::DB* opened = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(options, folder.path().string(), &opened).ok());
    const std::unique_ptr<leveldb::DB> database(opened);
    std::map<std::string, std::string> walked;
    {
        const KeysOnlyBlockReads keysOnly(7);
        leveldb::ReadOptions once;
        once.fill_cache = false;
        const std::unique_ptr<leveldb::Iterator> cursor(database->NewIterator(once));
        for (cursor->SeekToFirst(); cursor->Valid(); cursor->Next()) walked[cursor->key().ToString()] = cursor->value().ToString();
        ASSERT_TRUE(cursor->status().ok()) << cursor->status().ToString();
    }
    EXPECT_EQ(walked, keysOnlyEntries(entries));
    for (const auto& [key, value] : entries) {
        std::string found;
        ASSERT_TRUE(database->Get({}, key, &found).ok()) << key;
        EXPECT_EQ(found, value) << key;
    }
}

}  // namespace
