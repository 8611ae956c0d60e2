// Table blocks whose entries do not lie inside them are refused by our block
// reader before LevelDB's iterator, which checks an entry's lengths in 32-bit
// arithmetic, walks them: a key length of 0xFFFFFFFF plus a value length of 95
// wraps its check and made it copy 4 GiB. Each block is built here byte by
// byte, stored and raw DEFLATE, with a valid checksum, and read with checksums
// verified; blocks as LevelDB writes them (shared key prefixes, restart points
// every few keys) still read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <leveldb/db.h>
#include <leveldb/iterator.h>
#include <leveldb/table.h>

#include "support/test_support.hpp"
#include "support/table_file.hpp"
#include "world_storage/database_durability.hpp"
#include "world_storage/leveldb_block_format.hpp"
#include "world_storage/native_bedrock_world.hpp"
#include "world_storage/table_file_env.hpp"

namespace {

using worlddb_test::deflateRaw;
using worlddb_test::MemoryFile;
using worlddb_test::withTrailer;

void appendVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void appendFixed32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

std::string entryHeader(std::uint64_t shared, std::uint64_t unshared, std::uint64_t valueBytes) {
    std::string header;
    appendVarint(header, shared);
    appendVarint(header, unshared);
    appendVarint(header, valueBytes);
    return header;
}

// An entry sharing nothing, its key and value given.
std::string entry(const std::string& key, const std::string& value) {
    return entryHeader(0, key.size(), value.size()) + key + value;
}

std::string withRestarts(const std::string& entries, const std::vector<std::uint32_t>& restarts) {
    std::string block = entries;
    for (const std::uint32_t restart : restarts) appendFixed32(block, restart);
    appendFixed32(block, static_cast<std::uint32_t>(restarts.size()));
    return block;
}

const std::string kFirstKey = "chunk-00-aaaaaa";
const std::string kSecondKey = "chunk-00-bbbbbb";

// Two keys, the second sharing the first's 9-byte prefix, with a restart at each end of the pair.
std::string sharedPrefixEntries() {
    return entry(kFirstKey, "one") + entryHeader(9, 6, 3) + "bbbbbb" + "two";
}

using Delvane::blockformat::kMaxTableKeyBytes;
constexpr std::uint64_t kKeysBound = Delvane::blockformat::kMaxBlockKeysBytes;

std::string repeated(const std::string& piece, std::uint64_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::uint64_t i = 0; i < times; ++i) out += piece;
    return out;
}

struct HostileBlock {
    const char* name;
    std::string contents;
    const char* damage;
};

void PrintTo(const HostileBlock& block, std::ostream* os) { *os << block.name; }

std::vector<HostileBlock> hostileBlocks() {
    const std::string first = entry(kFirstKey, "one");
    const auto firstBytes = static_cast<std::uint32_t>(first.size());
    const std::string keyOnly = entry(kFirstKey, "");
    // One restart point and the count.
    constexpr std::uint64_t kOneRestartBytes = 8;
    return {
        {"keyLengthWrapsThe32BitCheck", withRestarts(entryHeader(0, 0xFFFFFFFFu, 95) + std::string(95, 'k'), {0}),
         "table block entry runs past its block"},
        {"valuePastTheBlock", withRestarts(entryHeader(0, 15, 40) + kFirstKey + "short", {0}),
         "table block entry runs past its block"},
        {"keyPastTheBlock", withRestarts(entryHeader(0, 30, 0) + kFirstKey, {0}),
         "table block entry runs past its block"},
        {"headerCutShort", withRestarts(first + "\x80\x80", {0}), "table block entry header is damaged"},
        {"lengthPast32Bits", withRestarts(std::string("\x00\xff\xff\xff\xff\x1f\x00", 7) + kFirstKey, {0}),
         "table block entry header is damaged"},
        {"sharesMoreThanThePreviousKey", withRestarts(first + entryHeader(16, 1, 0) + "x", {0}),
         "table block entry shares more than the previous key holds"},
        {"firstEntrySharesAKey", withRestarts(entryHeader(2, 13, 0) + kFirstKey.substr(2), {0}),
         "table block entry shares more than the previous key holds"},
        {"keyShorterThanAnInternalKey", withRestarts(entry("1234567", "v"), {0}),
         "table block key is shorter than an internal key"},
        {"restartInsideAnEntry", withRestarts(first + entry(kSecondKey, "two"), {0, firstBytes + 2}),
         "table block restart point is not the start of a key"},
        {"restartAtASharingEntry", withRestarts(sharedPrefixEntries(), {0, firstBytes}),
         "table block restart point is not the start of a key"},
        {"restartPastTheEntries", withRestarts(first, {0, firstBytes + 1}),
         "table block restart point is not the start of a key"},
        {"keyLongerThanAKeyMayBe", withRestarts(entry(std::string(kMaxTableKeyBytes + 1, 'k'), "v"), {0}),
         "table block key is longer than a key may be"},
        // Entries of a key and no value, one more than the bound holds beside the restart array.
        {"moreKeysThanABlockMayHold",
         withRestarts(repeated(keyOnly, (kKeysBound - kOneRestartBytes) / keyOnly.size() + 1), {0}),
         "table block holds more keys than a block may"},
        {"restartArrayPastTheBound", withRestarts(first, std::vector<std::uint32_t>(kKeysBound / 4, 0)),
         "table block holds more keys than a block may"},
    };
}

using worlddb_test::BlockRead;
using Delvane::blockformat::KeysOnlyBlockReads;

BlockRead readBlock(leveldb::RandomAccessFile& file, std::uint64_t offset, std::uint64_t size) {
    return worlddb_test::readBlockAt(file, offset, size, true);
}

// The block as it lies in a table: stored or raw DEFLATE, with its trailer.
std::string storedBlock(const std::string& contents, std::uint8_t id) {
    return withTrailer(id == Delvane::blockformat::kRawDeflateBlock ? deflateRaw(contents) : contents, id);
}

class HostileBlocks : public ::testing::TestWithParam<HostileBlock> {};

// Keys-only reads in windows this small cut every header and restart point
// between pieces; a zero window reads blocks whole. A block past a mebibyte
// is read for keys from its file, in pieces of the usual window.
constexpr std::size_t kReadWindows[] = {0, 1, 3, 16};
constexpr std::size_t kLargeBlockBytes = std::size_t{1} << 20;
constexpr std::size_t kLargeBlockWindows[] = {0, Delvane::blockformat::kKeysOnlyWindowBytes};
std::vector<std::size_t> windowsFor(const std::string& contents) {
    if (contents.size() > kLargeBlockBytes) return {std::begin(kLargeBlockWindows), std::end(kLargeBlockWindows)};
    return {std::begin(kReadWindows), std::end(kReadWindows)};
}

TEST_P(HostileBlocks, AreRefusedWhateverTheirStorageAndReading) {
    for (const std::size_t window : windowsFor(GetParam().contents)) {
        std::optional<KeysOnlyBlockReads> mode;
        if (window != 0) mode.emplace(window);
        for (const std::uint8_t id : {Delvane::blockformat::kStoredBlock, Delvane::blockformat::kRawDeflateBlock}) {
            for (const bool ownsMemory : {false, true}) {
                SCOPED_TRACE(std::to_string(id) + (ownsMemory ? " in the file's memory" : " copied") + ", window " +
                             std::to_string(window));
                const std::string stored = storedBlock(GetParam().contents, id);
                MemoryFile file(stored, ownsMemory);
                const BlockRead read = readBlock(file, 0, stored.size() - leveldb::kBlockTrailerSize);
                EXPECT_EQ(read.status.ToString(), std::string("Corruption: ") + GetParam().damage);
                EXPECT_TRUE(read.data.empty());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, HostileBlocks, ::testing::ValuesIn(hostileBlocks()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostileBlocks, BlocksAsLevelDbWritesThemRead) {
    const std::vector<std::string> blocks = {
        withRestarts("", {0}),
        withRestarts(sharedPrefixEntries(), {0}),
        withRestarts(sharedPrefixEntries() + entry("chunk-01-aaaaaa", "three"),
                     {0, static_cast<std::uint32_t>(sharedPrefixEntries().size())}),
    };
    // Their values are short: read for keys, they come back byte for byte.
    for (const std::size_t window : kReadWindows) {
        std::optional<KeysOnlyBlockReads> mode;
        if (window != 0) mode.emplace(window);
        for (const std::string& contents : blocks) {
            const std::string stored = storedBlock(contents, Delvane::blockformat::kStoredBlock);
            MemoryFile file(stored, false);
            const BlockRead read = readBlock(file, 0, contents.size());
            ASSERT_TRUE(read.status.ok()) << read.status.ToString();
            EXPECT_EQ(read.data, contents) << window;
        }
    }
}

// A table file the database opens is named in the refusal, so the message
// says which world and which of its files.
TEST(HostileBlocks, RefusalNamesTheTableFile) {
    korvel::testkit::TempDir temp;
    const std::string contents = hostileBlocks().front().contents;
    const std::string path = (temp / "db" / "000010.ldb").string();
    std::filesystem::create_directories(temp / "db");
    korvel::testkit::write_file_text(path, storedBlock(contents, Delvane::blockformat::kStoredBlock));
    leveldb::RandomAccessFile* opened = nullptr;
    ASSERT_TRUE(Delvane::detail::tableReadingEnv()->NewRandomAccessFile(path, &opened).ok());
    const std::unique_ptr<leveldb::RandomAccessFile> file(opened);
    const BlockRead read = readBlock(*file, 0, contents.size());
    EXPECT_EQ(read.status.ToString(), "Corruption: table block entry runs past its block: " + path);
}

// The crafted index entry inside a whole table: opening the table is refused.
TEST(HostileBlocks, TableWithTheCraftedIndexEntryIsRefusedAtOpen) {
    std::string table;
    const std::string data = storedBlock(withRestarts(entry(kFirstKey, "one"), {0}), 0);
    table += data;
    const std::string metaindex = storedBlock(withRestarts("", {0}), 0);
    const std::string index =
        storedBlock(withRestarts(entryHeader(0, 0xFFFFFFFFu, 95) + std::string(95, 'k'), {0}), 0);
    std::string footer;
    appendVarint(footer, table.size());
    appendVarint(footer, metaindex.size() - leveldb::kBlockTrailerSize);
    table += metaindex;
    appendVarint(footer, table.size());
    appendVarint(footer, index.size() - leveldb::kBlockTrailerSize);
    table += index;
    footer.resize(40, '\0');
    appendFixed32(footer, static_cast<std::uint32_t>(leveldb::kTableMagicNumber & 0xffffffffu));
    appendFixed32(footer, static_cast<std::uint32_t>(leveldb::kTableMagicNumber >> 32));
    table += footer;
    const auto read = worlddb_test::readTable(table, false, false);
    EXPECT_EQ(read.status.ToString(), "Corruption: table block entry runs past its block");
    EXPECT_TRUE(read.entries.empty());
}

// Tables whose own parts pass what any world's hold, each the smallest past
// its bound, in a database of that one table at level 0: a huge key, index
// block or crowded block refuses both a walk over the keys and a read,
// naming the table; a filter past its bound, or a metaindex naming one
// beyond what a table has, leaves the table read without it. The filter
// rules out every key, so a read that finds its key read without it.
struct HostileTable {
    const char* name;
    std::string table;
    // The refusal of the walk and the read, or null when both read.
    const char* damage;
    bool filterUsed = false;
};

void PrintTo(const HostileTable& table, std::ostream* os) { *os << table.name; }

const std::string kUserKey = "chunk-00-aaaaaa";

std::string tableOf(const std::map<std::string, std::string>& entries, worlddb_test::ForgedTableOptions options) {
    options.entriesPerBlock = entries.size();
    return worlddb_test::forgeTable(entries, options);
}

std::string tableOf(worlddb_test::ForgedTableOptions options) {
    return tableOf({{worlddb_test::internalKey(kUserKey), "one"}}, std::move(options));
}

worlddb_test::ForgedTableOptions withFilter(std::size_t filterBytes, std::uint8_t id = 0) {
    worlddb_test::ForgedTableOptions options;
    options.filter = worlddb_test::rulingOutFilter(filterBytes);
    options.filterBlockId = id;
    return options;
}

// A tiny key's entry of its own and its restart point: its header, its key, no value.
constexpr std::uint64_t kTinyKeyEntryBytes = 3 + sizeof("chunk-000000") - 1 + 8 + 4;

// Tiny keys, each after the one the user reads, in the order of their numbers.
std::map<std::string, std::string> tinyKeys(std::uint64_t count) {
    std::map<std::string, std::string> entries;
    for (std::uint64_t i = 0; i < count; ++i) {
        char user[16];
        std::snprintf(user, sizeof user, "chunk-%06llu", static_cast<unsigned long long>(i));
        entries[worlddb_test::internalKey(user)] = "";
    }
    return entries;
}

// One more than a block may hold.
std::map<std::string, std::string> crowdedKeys() { return tinyKeys(kKeysBound / kTinyKeyEntryBytes + 1); }

std::vector<HostileTable> hostileTables() {
    using namespace Delvane::blockformat;
    worlddb_test::ForgedTableOptions deflated{kRawDeflateBlock, 1, kRawDeflateBlock};
    worlddb_test::ForgedTableOptions indexPast;
    indexPast.indexValuePadding = kMaxIndexBlockBytes;
    worlddb_test::ForgedTableOptions deflatedIndexPast = deflated;
    deflatedIndexPast.indexValuePadding = kMaxIndexBlockBytes;
    worlddb_test::ForgedTableOptions indexWithin;
    indexWithin.indexValuePadding = kMaxIndexBlockBytes - 64;
    // Filter bytes, then four of offset, four of where the offsets start and one of their spacing.
    constexpr std::size_t kFilterTail = 9;
    worlddb_test::ForgedTableOptions metaindexPast = withFilter(64);
    metaindexPast.metaindexValuePadding = kMaxMetaindexBlockBytes;
    worlddb_test::ForgedTableOptions tooManyFilters = withFilter(64);
    tooManyFilters.extraFilterNames = kMaxMetaindexEntries;
    const std::string longKey = kUserKey + std::string(kMaxTableKeyBytes - kInternalKeyTagBytes - kUserKey.size() + 1, 'k');
    return {
        {"keyLongerThanAKeyMayBe", tableOf({{worlddb_test::internalKey(longKey), "one"}}, deflated),
         "table block key is longer than a key may be"},
        {"blockOfMoreKeysThanABlockMayHold", tableOf(crowdedKeys(), deflated),
         "table block holds more keys than a block may"},
        {"indexBlockPastItsBound", tableOf(indexPast), "table index block is larger than an index block may be"},
        {"deflatedIndexBlockPastItsBound", tableOf(deflatedIndexPast),
         "table index block is larger than an index block may be"},
        {"indexBlockWithinItsBound", tableOf(indexWithin), nullptr},
        {"filterBlockAtItsBound", tableOf(withFilter(kMaxFilterBlockBytes - kFilterTail)), nullptr, true},
        {"filterBlockPastItsBound", tableOf(withFilter(kMaxFilterBlockBytes - kFilterTail + 1)), nullptr},
        {"deflatedFilterBlockPastItsBound", tableOf(withFilter(kMaxFilterBlockBytes, kRawDeflateBlock)), nullptr},
        {"metaindexPastItsBound", tableOf(metaindexPast), nullptr},
        {"metaindexNamingMoreFiltersThanATableHas", tableOf(tooManyFilters), nullptr},
    };
}

class HostileTables : public ::testing::TestWithParam<HostileTable> {};

TEST_P(HostileTables, AreRefusedNamingTheTableOrReadWithinTheirBounds) {
    korvel::testkit::TempDir temp;
    const std::filesystem::path folder = temp / "db";
    worlddb_test::writeDatabase(folder, {GetParam().table});
    leveldb::DB* opened = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(Delvane::detail::NativeBedrockWorld::databaseOptions(), folder.string(), &opened).ok());
    const std::unique_ptr<leveldb::DB> database(opened);
    const std::string refusal =
        GetParam().damage == nullptr ? "OK" : "Corruption: " + std::string(GetParam().damage) + ": " + folder.string() + "/000005.ldb";

    std::vector<std::string> walked;
    leveldb::Status walk;
    {
        const KeysOnlyBlockReads keysOnly;
        leveldb::ReadOptions once;
        once.fill_cache = false;
        const std::unique_ptr<leveldb::Iterator> cursor(database->NewIterator(once));
        for (cursor->SeekToFirst(); cursor->Valid(); cursor->Next()) walked.push_back(cursor->key().ToString());
        walk = cursor->status();
    }
    EXPECT_EQ(walk.ToString(), refusal);
    if (GetParam().damage == nullptr) EXPECT_EQ(walked, std::vector<std::string>{kUserKey});

    std::string value;
    const leveldb::Status read = database->Get({}, kUserKey, &value);
    if (GetParam().damage != nullptr) {
        EXPECT_EQ(read.ToString(), refusal);
    } else if (GetParam().filterUsed) {
        EXPECT_TRUE(read.IsNotFound()) << read.ToString();
    } else {
        ASSERT_TRUE(read.ok()) << read.ToString();
        EXPECT_EQ(value, "one");
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, HostileTables, ::testing::ValuesIn(hostileTables()),
                         [](const auto& info) { return std::string(info.param.name); });

// The index and filter blocks of every open table count together: tables
// each within their own bounds, as many as pass the bound together, refuse
// the table that would pass it (an index) or leave it read without its
// filter; what a closed table held is given back.
// Opened as a source is: the compaction due over so many level-0 tables
// reads none of them, so only this thread's reads open tables.
leveldb::DB* openDatabaseOf(const std::filesystem::path& folder, const std::string& table, std::size_t count) {
    worlddb_test::writeDatabase(folder, std::vector<std::string>(count, table));
    leveldb::Options options = Delvane::detail::NativeBedrockWorld::databaseOptions();
    options.env = Delvane::detail::databaseEnv(Delvane::DatabaseDurability::readOnly);
    leveldb::DB* opened = nullptr;
    EXPECT_TRUE(leveldb::DB::Open(options, folder.string(), &opened).ok());
    return opened;
}

TEST(HostileTables, OpenTablesHoldTheirPartsWithinABoundTogether) {
    using namespace Delvane::blockformat;
    worlddb_test::ForgedTableOptions index;
    index.indexValuePadding = kMaxIndexBlockBytes - 64;
    // Filter bytes and their tail, a KiB short of the bound so that as many
    // tables as it holds hold their small index blocks too.
    constexpr std::size_t kFilterBytes = kMaxFilterBlockBytes - 9 - 1024;
    // One table past the bound, then as many as it holds: a count kept after
    // the first database closed would refuse the second.
    const std::size_t withinBound = kMaxOpenTablePartsBytes / kMaxIndexBlockBytes;
    const std::string indexTable = tableOf(index);
    const std::string filterTable = tableOf(withFilter(kFilterBytes));
    for (const std::size_t count : {withinBound + 1, withinBound}) {
        SCOPED_TRACE(std::to_string(count) + " tables");
        korvel::testkit::TempDir temp;
        {
            const std::unique_ptr<leveldb::DB> database(openDatabaseOf(temp / "index", indexTable, count));
            const std::unique_ptr<leveldb::Iterator> cursor(database->NewIterator({}));
            cursor->SeekToFirst();
            if (count > withinBound) {
                EXPECT_THAT(cursor->status().ToString(),
                            ::testing::StartsWith("Corruption: table index block is more than the open tables may "
                                                  "hold: " + (temp / "index").string()));
            } else {
                ASSERT_TRUE(cursor->Valid()) << cursor->status().ToString();
                EXPECT_EQ(cursor->key().ToString(), kUserKey);
            }
        }
        // Each filter rules its key out; only a table read without one finds it.
        const std::unique_ptr<leveldb::DB> database(openDatabaseOf(temp / "filter", filterTable, count));
        std::string value;
        const leveldb::Status read = database->Get({}, kUserKey, &value);
        if (count > withinBound) {
            ASSERT_TRUE(read.ok()) << read.ToString();
            EXPECT_EQ(value, "one");
        } else {
            EXPECT_TRUE(read.IsNotFound()) << read.ToString();
        }
    }
}

// Every data block LevelDB holds counts together. Level-0 tables, each of one
// block of keys within what a block may hold: a walk holds a block in every
// table, so as many tables as pass the bound together refuse the table that
// would pass it, naming it, and as many as it holds read; what a walk held
// is given back when its blocks are freed. Stored the way LevelDB stores the
// game's blocks, so that a walk reads them for keys.
constexpr std::uint64_t kHeldBlockKeys = (kKeysBound - (std::uint64_t{32} << 10)) / kTinyKeyEntryBytes;
const std::string kFirstHeldKey = "chunk-000000";

// The count of such tables past the bound, then the count it holds: a sum
// kept after the first database closed would refuse the second.
std::vector<std::size_t> heldTableCounts() {
    const std::size_t withinBound = Delvane::blockformat::kMaxHeldDataBlocksBytes / kKeysBound;
    return {withinBound + 1, withinBound};
}

std::string heldKeysTable() {
    worlddb_test::ForgedTableOptions deflated{Delvane::blockformat::kRawDeflateBlock};
    return tableOf(tinyKeys(kHeldBlockKeys), deflated);
}

std::string heldBlocksRefusal(const std::filesystem::path& folder) {
    return "Corruption: table block is more than the blocks held at once may hold: " + folder.string();
}

TEST(HostileTables, BlocksAWalkHoldsStayWithinABoundTogether) {
    const std::string table = heldKeysTable();
    for (const std::size_t count : heldTableCounts()) {
        SCOPED_TRACE(std::to_string(count) + " tables");
        korvel::testkit::TempDir temp;
        const std::unique_ptr<leveldb::DB> database(openDatabaseOf(temp / "db", table, count));
        const KeysOnlyBlockReads keysOnly;
        leveldb::ReadOptions once;
        once.fill_cache = false;
        const std::unique_ptr<leveldb::Iterator> cursor(database->NewIterator(once));
        cursor->SeekToFirst();
        if (count > heldTableCounts().back()) {
            EXPECT_THAT(cursor->status().ToString(), ::testing::StartsWith(heldBlocksRefusal(temp / "db")));
        } else {
            ASSERT_TRUE(cursor->Valid()) << cursor->status().ToString();
            EXPECT_EQ(cursor->key().ToString(), kFirstHeldKey);
        }
    }
}

// A compaction over the same tables holds a whole block in each: past the
// bound it fails, naming the table, and the database takes no more writes.
TEST(HostileTables, BlocksACompactionHoldsStayWithinABoundTogether) {
    const std::string table = heldKeysTable();
    for (const std::size_t count : heldTableCounts()) {
        SCOPED_TRACE(std::to_string(count) + " tables");
        korvel::testkit::TempDir temp;
        worlddb_test::writeDatabase(temp / "db", std::vector<std::string>(count, table));
        leveldb::DB* opened = nullptr;
        ASSERT_TRUE(
            leveldb::DB::Open(Delvane::detail::NativeBedrockWorld::databaseOptions(), (temp / "db").string(), &opened)
                .ok());
        const std::unique_ptr<leveldb::DB> database(opened);
        database->CompactRange(nullptr, nullptr);
        const leveldb::Status written = database->Put({}, "chunk-placed", "one");
        if (count > heldTableCounts().back()) {
            EXPECT_THAT(written.ToString(), ::testing::StartsWith(heldBlocksRefusal(temp / "db")));
        } else {
            EXPECT_TRUE(written.ok()) << written.ToString();
        }
    }
}

}  // namespace
