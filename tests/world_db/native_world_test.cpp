// The database layer under a world handle: opening, batches with their chunk
// markers, key enumeration, column ranges and chunk records.
#include <gtest/gtest.h>

#include <leveldb/db.h>
#include <leveldb/filter_policy.h>

#include <algorithm>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "support/test_support.hpp"
#include "world_storage/native_bedrock_world.hpp"
#include "world_storage/table_file_env.hpp"
#include "world_test_support.hpp"

namespace {

using namespace Delvane::detail;
using Delvane::DatabaseDurability;
using Delvane::SubChunkPayloadWrite;
using korvel::testkit::TempDir;
using worlddb_test::Bytes;
using worlddb_test::bytesOf;
using worlddb_test::databaseContents;

std::string keyText(const KeyBytes& key) { return std::string(key.begin(), key.end()); }

SubChunkPayloadWrite payloadAt(std::int32_t x, std::int32_t y, std::int32_t z, std::string payload) {
    return {x, y, z, 0, bytesOf(payload)};
}

SubChunkPayloadWrite deletionAt(std::int32_t x, std::int32_t y, std::int32_t z) { return {x, y, z, 0, std::nullopt}; }

class NativeWorld : public ::testing::Test {
protected:
    void SetUp() override {
        world = NativeBedrockWorld::open(folder.path());
        ASSERT_TRUE(world);
    }
    std::map<std::string, std::string> contents() { return databaseContents(world->db); }
    void putRaw(const std::string& key, const std::string& value) {
        ASSERT_TRUE(world->db->Put(leveldb::WriteOptions(), key, value).ok());
    }

    TempDir folder;
    std::shared_ptr<NativeBedrockWorld> world;
};

TEST(NativeWorldOpen, MissingDbFolderIsCreatedWithAnEmptyDatabase) {
    TempDir folder;
    const auto world = NativeBedrockWorld::open(folder / "new" / "world");
    ASSERT_TRUE(world);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "new" / "world" / "db"));
    EXPECT_TRUE(databaseContents(world->db).empty());
}

// A write buffer above the default keeps a bulk write in memory and leaves it
// as one table on close (no log to replay, nothing compacted); the default
// buffer leaves its records in the log as LevelDB does. A disposable database
// logs nothing at all and always closes into a table. All read back alike.
TEST(NativeWorldOpen, LargeWriteBufferClosesIntoOneTable) {
    struct Case {
        std::size_t buffer;
        DatabaseDurability durability;
        std::size_t tables;
        bool logged;
    };
    const auto logBytes = [](const std::filesystem::path& db) {
        std::uintmax_t bytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(db)) {
            if (entry.path().extension() == ".log") bytes += entry.file_size();
        }
        return bytes;
    };
    for (const Case c : {Case{64u << 20, DatabaseDurability::crashSafe, 1, true},
                         Case{kDefaultWriteBufferBytes, DatabaseDurability::crashSafe, 0, true},
                         Case{kDefaultWriteBufferBytes, DatabaseDurability::disposable, 1, false},
                         Case{64u << 20, DatabaseDurability::disposable, 1, false}}) {
        SCOPED_TRACE(c.buffer);
        SCOPED_TRACE(static_cast<int>(c.durability));
        TempDir folder;
        std::vector<SubChunkPayloadWrite> writes;
        for (std::int32_t x = 0; x < 64; ++x) {
            for (std::int32_t y = -4; y < 4; ++y) writes.push_back(payloadAt(x, y, -x, std::string(3000, char('a' + x % 26))));
        }
        {
            const auto world = NativeBedrockWorld::open(folder.path(), nullptr, c.buffer, c.durability);
            ASSERT_TRUE(world);
            EXPECT_EQ(world->writeSubChunkBatch(0, writes), "");
            EXPECT_EQ(logBytes(folder / "db") != 0, c.logged);
            world->closeDatabase();
        }
        std::size_t tables = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder / "db")) {
            tables += entry.path().extension() == ".ldb";
        }
        EXPECT_EQ(tables, c.tables);
        EXPECT_EQ(logBytes(folder / "db") == 0, c.tables == 1);
        const auto reopened = NativeBedrockWorld::open(folder.path());
        ASSERT_TRUE(reopened);
        const auto stored = databaseContents(reopened->db);
        EXPECT_EQ(stored.size(), writes.size() + 2 * 64);
        EXPECT_EQ(stored.at(keyText(makeSubChunkKey(0, 5, 3, -5))), std::string(3000, 'f'));
    }
}

// A world read from a copy is never compacted: its compaction (here due at
// open, the log's table making four in level 0) fails before it reads, so
// the tables stay as the open left them; every key reads back, and the close
// reports nothing.
// Returns once the work scheduled so far on LevelDB's background thread,
// which every database of the process shares in order, has run.
void waitForScheduledWork() {
    std::promise<void> reached;
    leveldb::Env::Default()->Schedule([](void* promise) { static_cast<std::promise<void>*>(promise)->set_value(); },
                                      &reached);
    reached.get_future().wait();
}

TEST(NativeWorldOpen, ReadOnlyDatabaseKeepsItsTables) {
    constexpr std::int32_t kSessions = 4;
    constexpr std::int32_t kColumns = 16;
    constexpr int kReadOnlyOpens = 3;
    TempDir folder;
    for (std::int32_t session = 0; session < kSessions; ++session) {
        // Each session's records stay in its log, which the next open makes a level-0 table.
        const auto world = NativeBedrockWorld::open(folder.path());
        ASSERT_TRUE(world);
        std::vector<SubChunkPayloadWrite> writes;
        for (std::int32_t x = 0; x < kColumns; ++x) writes.push_back(payloadAt(x, session, 0, std::string(2000, 'a' + x)));
        ASSERT_EQ(world->writeSubChunkBatch(0, writes), "");
        ASSERT_EQ(world->closeDatabase(), "");
    }
    const auto tables = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder / "db")) {
            if (entry.path().extension() == ".ldb") names.insert(entry.path().filename().string());
        }
        return names;
    };
    const std::set<std::string> before = tables();
    ASSERT_EQ(before.size(), std::size_t{kSessions - 1});
    std::set<std::string> afterFirstOpen;
    for (int open = 0; open < kReadOnlyOpens; ++open) {
        const auto world = NativeBedrockWorld::open(folder.path(), nullptr, kDefaultWriteBufferBytes,
                                                    DatabaseDurability::readOnly);
        ASSERT_TRUE(world);
        EXPECT_EQ(world->listSubChunkKeys(0).size(), std::size_t{kSessions * kColumns});
        for (std::int32_t session = 0; session < kSessions; ++session) {
            for (std::int32_t x = 0; x < kColumns; ++x) {
                const auto stored = world->loadSubChunkRange(0, x, 0, session, session);
                ASSERT_EQ(stored.size(), 1u);
                EXPECT_EQ(stored.front().payload, bytesOf(std::string(2000, 'a' + x)));
            }
        }
        // The compaction due at open has run, however late the machine let it start.
        waitForScheduledWork();
        EXPECT_EQ(world->closeDatabase(), "");
        const std::set<std::string> after = tables();
        if (open == 0) {
            // The first open writes the log it replays out as a table, as every open does.
            EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()));
            EXPECT_EQ(after.size(), before.size() + 1);
            afterFirstOpen = after;
        } else {
            EXPECT_EQ(after, afterFirstOpen);
        }
    }
}

// As in the game's tables, each table names its bloom filter in its
// metaindex, and a key the filters rule out is still read as missing.
TEST(NativeWorldOpen, TablesCarryTheGamesBloomFilter) {
    TempDir folder;
    {
        const auto world = NativeBedrockWorld::open(folder.path(), nullptr, 64u << 20);
        ASSERT_TRUE(world);
        const std::vector<SubChunkPayloadWrite> batch = {payloadAt(1, 2, 3, "\x01\x00")};
        EXPECT_EQ(world->writeSubChunkBatch(0, batch), "");
        EXPECT_EQ(world->closeDatabase(), "");
    }
    std::size_t tables = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "db")) {
        if (entry.path().extension() != ".ldb") continue;
        ++tables;
        EXPECT_NE(korvel::testkit::read_file_text(entry.path()).find("filter.leveldb.BuiltinBloomFilter2"),
                  std::string::npos);
    }
    EXPECT_EQ(tables, 1u);
    const auto reopened = NativeBedrockWorld::open(folder.path());
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->getChunkRecord(0, 1, 3, kChunkVersionTag), Bytes{kChunkVersion});
    EXPECT_TRUE(reopened->getChunkRecord(0, 3, 1, kChunkVersionTag).empty());
}

TEST(NativeWorldOpen, FailsWhenTheDbFolderCannotBeMade) {
    TempDir folder;
    korvel::testkit::write_file_text(folder / "db", "a file where the folder belongs");
    EXPECT_FALSE(NativeBedrockWorld::open(folder.path()));
}

TEST(NativeWorldOpen, FailsWhileAnotherHandleHoldsTheDatabase) {
    TempDir folder;
    const auto first = NativeBedrockWorld::open(folder.path());
    ASSERT_TRUE(first);
    EXPECT_FALSE(NativeBedrockWorld::open(folder.path()));
}

TEST(NativeWorldOpen, DatabaseOptions) {
    const leveldb::Options options = NativeBedrockWorld::databaseOptions();
    EXPECT_TRUE(options.create_if_missing);
    EXPECT_EQ(options.write_buffer_size, 16u << 20);
    EXPECT_EQ(options.block_size, 16u << 10);
    EXPECT_EQ(options.max_file_size, 8u << 20);
    EXPECT_EQ(options.compression, leveldb::kNoCompression);
    ASSERT_NE(options.filter_policy, nullptr);
    EXPECT_STREQ(options.filter_policy->Name(), "leveldb.BuiltinBloomFilter2");
    EXPECT_EQ(options.block_cache, nullptr);
    EXPECT_EQ(options.max_open_files, 1000);
    EXPECT_EQ(options.block_restart_interval, 16);
    EXPECT_FALSE(options.paranoid_checks);
    EXPECT_EQ(options.env, tableReadingEnv());
}

TEST_F(NativeWorld, BatchWritesOneMarkerPairPerChunk) {
    const std::vector<SubChunkPayloadWrite> batch = {payloadAt(3, 0, 4, "\x01\x00"), payloadAt(3, 1, 4, "\x01\x01"),
                                                     payloadAt(-1, -4, 0, "\x01\x02")};
    ASSERT_EQ(world->writeSubChunkBatch(0, batch), "");
    const auto stored = contents();
    EXPECT_EQ(stored.size(), 3u + 2u * 2u);
    EXPECT_EQ(stored.at(keyText(makeChunkKey(0, 3, 4, ","))), "\x28");
    EXPECT_EQ(stored.at(keyText(makeChunkKey(0, 3, 4, "6"))), std::string("\x02\x00\x00\x00", 4));
    EXPECT_EQ(stored.at(keyText(makeChunkKey(0, -1, 0, ","))), "\x28");
    EXPECT_EQ(stored.at(keyText(makeSubChunkKey(0, 3, 1, 4))), std::string("\x01\x01", 2));
}

// A version record the game wrote newer than ours stays; an older or a
// missing one becomes ours.
TEST_F(NativeWorld, BatchNeverLowersAChunkVersion) {
    // A column per case: a handle marks each column once.
    std::int32_t x = 7;
    for (const auto& [stored, expected] : std::vector<std::pair<std::string, std::string>>{
             {"\x29", "\x29"}, {"\x28", "\x28"}, {"\x16", "\x28"}, {"", "\x28"}}) {
        SCOPED_TRACE(stored.empty() ? -1 : int(stored[0]));
        const std::string versionKey = keyText(makeChunkKey(0, x, 7, ","));
        if (!stored.empty()) putRaw(versionKey, stored);
        ASSERT_EQ(world->writeSubChunkBatch(0, std::vector{payloadAt(x, 0, 7, "\x01\x00")}), "");
        EXPECT_EQ(contents().at(versionKey), expected);
        ++x;
    }
}

// Later batches of a column this handle marked neither read nor rewrite its
// records (an old version put behind the handle's back stays); a marker
// record written through the handle, or a new handle, marks it again.
TEST_F(NativeWorld, BatchMarksAColumnOncePerHandle) {
    const KeyBytes versionKey = makeChunkKey(0, 5, 5, ",");
    const auto writeColumn = [&](std::int32_t y) {
        return world->writeSubChunkBatch(0, std::vector{payloadAt(5, y, 5, "\x01\x00")});
    };
    ASSERT_EQ(writeColumn(0), "");
    putRaw(keyText(versionKey), "\x16");
    ASSERT_EQ(writeColumn(1), "");
    EXPECT_EQ(contents().at(keyText(versionKey)), "\x16");

    ASSERT_EQ(world->put(versionKey, bytesOf("\x16")), "");
    ASSERT_EQ(writeColumn(2), "");
    EXPECT_EQ(contents().at(keyText(versionKey)), "\x28");

    putRaw(keyText(versionKey), "\x16");
    world.reset();
    world = NativeBedrockWorld::open(folder.path());
    ASSERT_TRUE(world);
    ASSERT_EQ(writeColumn(3), "");
    EXPECT_EQ(contents().at(keyText(versionKey)), "\x28");
}

TEST_F(NativeWorld, DeletionsAloneWriteNoMarkers) {
    ASSERT_EQ(world->writeSubChunkBatch(0, std::vector{payloadAt(1, 2, 3, "\x01\x00")}), "");
    const auto subChunkKey = keyText(makeSubChunkKey(0, 1, 2, 3));
    ASSERT_TRUE(world->db->Delete(leveldb::WriteOptions(), keyText(makeChunkKey(0, 1, 3, ","))).ok());
    ASSERT_TRUE(world->db->Delete(leveldb::WriteOptions(), keyText(makeChunkKey(0, 1, 3, "6"))).ok());

    ASSERT_EQ(world->writeSubChunkBatch(0, std::vector{deletionAt(1, 2, 3), deletionAt(9, 0, 9)}), "");
    EXPECT_TRUE(contents().empty());
}

TEST_F(NativeWorld, BatchUsesItsOwnDimension) {
    SubChunkPayloadWrite entry = payloadAt(0, 2, 0, "\x01\x00");
    entry.dimension = 0;
    ASSERT_EQ(world->writeSubChunkBatch(1, std::vector{entry}), "");
    const auto stored = contents();
    EXPECT_TRUE(stored.count(keyText(makeSubChunkKey(1, 0, 2, 0))));
    EXPECT_TRUE(stored.count(keyText(makeChunkKey(1, 0, 0, ","))));
    EXPECT_FALSE(stored.count(keyText(makeSubChunkKey(0, 0, 2, 0))));
}

TEST_F(NativeWorld, ListingKeepsOnlySubChunkKeysOfTheDimension) {
    putRaw(keyText(makeSubChunkKey(0, 0, 5, 0)), "a");
    putRaw(keyText(makeSubChunkKey(0, 0, -4, 1)), "b");
    putRaw(keyText(makeSubChunkKey(0, -1, 0, 0)), "c");
    putRaw(keyText(makeSubChunkKey(0, 0, 0, 0)), "d");
    putRaw(keyText(makeChunkKey(0, 7, 7, ",")), "e");                    // 9 bytes
    putRaw(keyText(makeChunkKey(0, 7, 7, "-x")), "f");                   // 10 bytes, not '/'
    putRaw(keyText(makeSubChunkKey(1, 8, 1, 8)), "g");                   // 14 bytes
    putRaw(keyText(makeSubChunkKey(2, 8, 1, 8)), "h");
    putRaw("~local_player", "i");

    const auto overworld = world->listSubChunkKeys(0);
    const std::vector<korvel::SubChunkPos> expected = {{-1, 0, 0}, {0, 0, 0}, {0, 5, 0}, {0, -4, 1}};
    EXPECT_EQ(overworld, expected);
    EXPECT_EQ(world->listSubChunkKeys(1), (std::vector<korvel::SubChunkPos>{{8, 1, 8}}));
    EXPECT_TRUE(world->listSubChunkKeys(3).empty());
}

// The listing reads blocks for their keys only: columns whose block-entity
// records are far larger than its window, held in memory or in tables, give
// every subchunk key, and the records read whole afterwards.
TEST_F(NativeWorld, ListingAWorldOfLargeRecordsGivesEveryKey) {
    const std::vector<std::size_t> recordBytes = {300 << 10, 1200 << 10, 40};
    std::vector<korvel::SubChunkPos> expected;
    for (std::int32_t x = 0; x < static_cast<std::int32_t>(recordBytes.size()); ++x) {
        putRaw(keyText(makeSubChunkKey(0, x, -4, 0)), "p");
        putRaw(keyText(makeChunkKey(0, x, 0, "1")), std::string(recordBytes[x], static_cast<char>('a' + x)));
        expected.push_back({x, -4, 0});
    }
    EXPECT_EQ(world->listSubChunkKeys(0), expected);
    world->db->CompactRange(nullptr, nullptr);
    EXPECT_EQ(world->listSubChunkKeys(0), expected);
    for (std::int32_t x = 0; x < static_cast<std::int32_t>(recordBytes.size()); ++x) {
        EXPECT_EQ(world->getChunkRecord(0, x, 0, "1").size(), recordBytes[x]);
    }
}

TEST_F(NativeWorld, ColumnRangeIsClampedToTheDimension) {
    for (std::int32_t y = -8; y <= 24; ++y) {
        putRaw(keyText(makeSubChunkKey(0, 2, y, 2)), "o" + std::to_string(y));
        putRaw(keyText(makeSubChunkKey(1, 2, y, 2)), "n" + std::to_string(y));
    }
    putRaw(keyText(makeSubChunkKey(0, 2, 0, 2)), "");

    const auto overworld = world->loadSubChunkRange(0, 2, 2, -10, 40);
    ASSERT_EQ(overworld.size(), 23u);  // -4..19 without the empty value at 0
    EXPECT_EQ(overworld.front().y, -4);
    EXPECT_EQ(overworld.back().y, 19);
    for (const auto& stored : overworld) {
        EXPECT_NE(stored.y, 0);
        EXPECT_EQ(worlddb_test::textOf(stored.payload), "o" + std::to_string(stored.y));
    }
    const auto nether = world->loadSubChunkRange(1, 2, 2, -10, 40);
    ASSERT_EQ(nether.size(), 8u);
    EXPECT_EQ(nether.front().y, 0);
    EXPECT_EQ(nether.back().y, 7);
    EXPECT_EQ(world->loadSubChunkRange(0, 2, 2, 3, 2).size(), 0u);
}

TEST_F(NativeWorld, ChunkRecordsTreatEmptyAsAbsentAndEmptyWritesDelete) {
    EXPECT_EQ(world->putChunkRecord(0, 4, 5, "1", bytesOf(std::string("nbt"))), "");
    EXPECT_EQ(worlddb_test::textOf(world->getChunkRecord(0, 4, 5, "1")), "nbt");
    EXPECT_EQ(world->putChunkRecord(0, 4, 5, "1", {}), "");
    EXPECT_TRUE(world->getChunkRecord(0, 4, 5, "1").empty());
    EXPECT_FALSE(contents().count(keyText(makeChunkKey(0, 4, 5, "1"))));
    putRaw(keyText(makeChunkKey(0, 6, 6, "1")), "");
    EXPECT_TRUE(world->getChunkRecord(0, 6, 6, "1").empty());
}

TEST_F(NativeWorld, SubChunkReadTellsMissingFromStored) {
    putRaw(keyText(makeSubChunkKey(0, 1, 1, 1)), "\x09");
    const auto stored = world->getSubChunk(0, 1, 1, 1);
    ASSERT_TRUE(stored.ok);
    ASSERT_TRUE(stored.value.has_value());
    EXPECT_EQ(*stored.value, bytesOf({9}));
    const auto missing = world->getSubChunk(0, 1, 2, 1);
    ASSERT_TRUE(missing.ok);
    EXPECT_FALSE(missing.value.has_value());
}

// Batches and chunk records written from several threads at once while the
// replaced records are kept: every key is listed, so writing them back gives
// the database exactly what it held.
TEST_F(NativeWorld, WritesFromSeveralThreadsAreAllWrittenBack) {
    constexpr int kThreads = 4;
    constexpr int kColumns = 64;
    for (int x = 0; x < kThreads; ++x) ASSERT_EQ(world->writeSubChunkBatch(0, std::vector{payloadAt(x, 0, 0, "old")}), "");
    const auto before = contents();
    world->keepReplacedRecords(std::make_unique<ReplacedRecords>(std::filesystem::path(), 0, "limit"));
    std::vector<std::thread> writers;
    for (int thread = 0; thread < kThreads; ++thread) {
        writers.emplace_back([this, thread] {
            for (int z = 0; z < kColumns; ++z) {
                EXPECT_EQ(world->writeSubChunkBatch(0, std::vector{payloadAt(thread, 0, z, "new"), payloadAt(thread, 1, z, "new")}), "");
                EXPECT_EQ(world->putChunkRecord(0, thread, z, "1", bytesOf("entity")), "");
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    ASSERT_NE(contents(), before);
    std::uint64_t restored = 0;
    std::uint64_t kept = 0;
    ASSERT_EQ(world->restoreReplacedRecords(restored, kept), "");
    EXPECT_EQ(restored, kept);
    EXPECT_EQ(contents(), before);
}

TEST_F(NativeWorld, ClosedDatabaseReportsAndReadsNothing) {
    world->closeDatabase();
    EXPECT_FALSE(world->isOpen());
    EXPECT_EQ(world->put(bytesOf({1}), bytesOf({2})), "database is not open");
    EXPECT_EQ(world->remove(bytesOf({1})), "database is not open");
    EXPECT_EQ(world->writeSubChunkBatch(0, {}), "database is not open");
    EXPECT_EQ(world->getSubChunk(0, 0, 0, 0).error, "database is not open");
    EXPECT_TRUE(world->get(bytesOf({1})).empty());
    EXPECT_TRUE(world->listSubChunkKeys(0).empty());
    EXPECT_TRUE(world->loadSubChunkRange(0, 0, 0, -4, 19).empty());
}

}  // namespace
