// The public world handle: opening and closing, the overworld range checks,
// batch checks and atomicity, block-entity records, and handle moves.
#include <gtest/gtest.h>

#include <leveldb/db.h>
#include <sys/stat.h>

#include <map>

#include "support/test_support.hpp"
#include "world_storage/block_resolver.hpp"
#include "world_storage/block_state_lookup.hpp"
#include "world_storage/native_bedrock_world.hpp"
#include "world_storage/subchunk_codec.hpp"
#include "world_storage/world.hpp"
#include "world_storage/world_keys.hpp"
#include "world_test_support.hpp"

namespace {

using Delvane::SubChunkPayloadWrite;
using Delvane::World;
using korvel::testkit::TempDir;
using worlddb_test::Bytes;
using worlddb_test::bytesOf;

// Uses EXPECT because ASSERT cannot leave a function that returns a value. After a failed open the
// caller gets a handle that is not open, and the test goes on with it.
World openWorld(const std::filesystem::path& folder) {
    auto opened = World::open(folder);
    EXPECT_TRUE(opened.ok) << opened.error;
    return std::move(opened.value);
}

// A resolver that names only air (id 0), which is all these payloads hold.
Delvane::BlockResolverCache& airOnlyResolver() {
    static Delvane::BlockResolverCache resolver;
    // A static initialiser runs once, so the functions are installed on the first call only and
    // later calls get the same resolver.
    static const bool installed = [] {
        Delvane::BlockResolver functions;
        functions.airRuntimeId = [] { return 0u; };
        functions.nameForRuntimeId = [](std::uint32_t id) -> std::optional<std::string> {
            if (id == 0) return std::string("minecraft:air");
            return std::nullopt;
        };
        resolver.install(std::move(functions));
        return true;
    }();
    (void)installed;
    return resolver;
}

// The encoder takes the position counted up from the lowest overworld subchunk, hence y + 4: Y -4
// becomes 0 and Y 19 becomes 23.
Bytes airPayload(std::int32_t y) {
    Delvane::BoundBlockResolver bound(airOnlyResolver());
    const auto encoded = Delvane::encodeSubChunkPayload(Delvane::SubChunk(), Delvane::SubChunkEncoding::disk, y + 4);
    EXPECT_TRUE(encoded.ok) << encoded.error;
    return encoded.value;
}

// nullopt as the payload asks for a deletion, while an empty Bytes is a payload the batch refuses.
// Y comes first because most tests stay in chunk (0,0).
SubChunkPayloadWrite entryAt(std::int32_t y, std::optional<Bytes> payload, std::int32_t x = 0, std::int32_t z = 0) {
    return {x, y, z, 0, std::move(payload)};
}

class OpenWorld : public ::testing::Test {
protected:
    void SetUp() override { world = openWorld(folder.path()); }
    Delvane::Outcome<void> save(std::vector<SubChunkPayloadWrite> entries) {
        return world.saveSubChunkPayloadsBatch(entries);
    }
    // Stores a record behind the world's checks: closes the world, writes
    // through LevelDB itself and opens the world again.
    void storeRaw(const Delvane::detail::KeyBytes& key, const Bytes& value) {
        // The open world holds the database lock, so LevelDB could not open the folder a second
        // time before this close. A failed ASSERT returns from this helper alone and leaves the
        // world closed for the rest of the test.
        ASSERT_TRUE(world.close().ok);
        leveldb::DB* db = nullptr;
        ASSERT_TRUE(leveldb::DB::Open(Delvane::detail::NativeBedrockWorld::databaseOptions(), (folder / "db").string(), &db).ok());
        const leveldb::Slice k(reinterpret_cast<const char*>(key.data()), key.size());
        const leveldb::Slice v(reinterpret_cast<const char*>(value.data()), value.size());
        EXPECT_TRUE(db->Put(leveldb::WriteOptions(), k, v).ok());
        // Deleting the handle releases the lock; the world could not be opened again on the next
        // line without it.
        delete db;
        world = openWorld(folder.path());
    }
    // Every record in the database, read through LevelDB itself. The world is closed for the read
    // and opened again after it, so a test can go on using the handle, but state held only in the
    // old handle is gone.
    std::map<std::string, std::string> rawContents() {
        EXPECT_TRUE(world.close().ok);
        leveldb::DB* db = nullptr;
        EXPECT_TRUE(leveldb::DB::Open(Delvane::detail::NativeBedrockWorld::databaseOptions(), (folder / "db").string(), &db).ok());
        auto contents = worlddb_test::databaseContents(db);
        delete db;
        world = openWorld(folder.path());
        return contents;
    }

    // Declared before world so that it is destroyed after it: closing the world still writes
    // level.dat into this folder.
    TempDir folder;
    World world;
};

TEST(WorldOpen, EmptyFolderBecomesAWorld) {
    TempDir folder;
    World world = openWorld(folder.path());
    EXPECT_TRUE(world.isOpen());
    for (const char* name : {"db", "level.dat", "levelname.txt"}) EXPECT_TRUE(std::filesystem::exists(folder / name));
}

TEST(WorldOpen, FailureNamesThePathAndTheCause) {
    TempDir folder;
    // A plain file sits where the database folder belongs, so the open fails on the path itself
    // before there is any database to read.
    korvel::testkit::write_file_text(folder / "db", "not a folder");
    const auto opened = World::open(folder.path());
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.error, "World::open failed: " + folder.path().string() + ": Not a directory");
    EXPECT_FALSE(opened.value.isOpen());
}

TEST(WorldOpen, LockedDatabaseFailsWithTheDatabasesText) {
    TempDir folder;
    World first = openWorld(folder.path());
    const auto second = World::open(folder.path());
    EXPECT_FALSE(second.ok);
    // rfind with position 0 tests for a prefix. What follows "lock " is LevelDB's own wording and
    // is not pinned here.
    EXPECT_EQ(second.error.rfind("World::open failed: " + folder.path().string() + ": IO error: lock ", 0), 0u)
        << second.error;
}

TEST(WorldOpen, BrokenManifestFailsWithTheDatabasesText) {
    TempDir folder;
    // The temporary world creates the database and is closed in the same statement, so nothing
    // holds the files when the manifest is overwritten.
    ASSERT_TRUE(openWorld(folder.path()).close().ok);
    std::filesystem::path manifest;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "db")) {
        // The number in the manifest's name is LevelDB's choice, so the file is found by its
        // prefix. CURRENT still names it, which lets the open get as far as LevelDB reading the
        // broken content.
        if (entry.path().filename().string().rfind("MANIFEST-", 0) == 0) manifest = entry.path();
    }
    ASSERT_FALSE(manifest.empty());
    korvel::testkit::write_file_text(manifest, "broken");
    const auto opened = World::open(folder.path());
    EXPECT_FALSE(opened.ok);
    EXPECT_NE(opened.error.find(": Corruption: "), std::string::npos) << opened.error;
}

// The names and sizes of a folder's files.
std::map<std::string, std::uintmax_t> folderListing(const std::filesystem::path& folder) {
    std::map<std::string, std::uintmax_t> listing;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // A FIFO has no size to ask for, so anything but a regular file is listed as 0. The
        // listing compares names and sizes; a change of content at equal length would not show.
        listing[entry.path().filename().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    }
    return listing;
}

struct DatabaseDamage {
    const char* name;
    // A plain function pointer: the lambdas in the case list capture nothing and so convert to it,
    // their auto parameter taking the type given here.
    void (*damage)(const std::filesystem::path& dbFolder);
    const char* message;  // what the refusal says, before the file's path
    const char* file;     // the file it names, in db/
};

// GoogleTest finds this by its name and prints the case's name in failure messages instead of the
// struct's raw bytes.
void PrintTo(const DatabaseDamage& c, std::ostream* os) { *os << c.name; }

void makeFifo(const std::filesystem::path& path) {
    // mkfifo fails on a path that exists, so CURRENT has to go first. Removing a path that is not
    // there is no error, which lets the same helper add a new table name.
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

class DamagedDatabase : public ::testing::TestWithParam<DatabaseDamage> {};

// Opened as new, a database without a readable CURRENT loses its tables; a
// FIFO would keep the open waiting. Each is refused, naming the file, and
// the folder is left as it was.
TEST_P(DamagedDatabase, IsRefusedNamingTheFileAndLeftAsItWas) {
    TempDir folder;
    {
        // The inner scope closes the world before the damage is done, so the lock is free and no
        // later write of this handle can alter the folder. The stored subchunk makes it a database
        // with something to lose.
        World world = openWorld(folder.path());
        ASSERT_TRUE(world.saveSubChunkPayloadsBatch(std::vector{entryAt(0, airPayload(0))}).ok);
    }
    GetParam().damage(folder / "db");
    // Taken after the damage, so it is the damaged folder that must stay the same: a refused open
    // may not add a CURRENT, a manifest or a log file.
    const auto before = folderListing(folder / "db");
    const auto opened = World::open(folder.path());
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.error, "World::open failed: " + folder.path().string() + ": " + GetParam().message +
                                (folder / "db" / GetParam().file).string());
    EXPECT_EQ(folderListing(folder / "db"), before);
}

// CURRENT must hold a manifest's name with a line end, and that manifest must exist; missing
// either gives the same message. The fifoTable case leaves CURRENT whole, so the check on file
// kinds has to cover table files too.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedDatabase,
    ::testing::Values(
        DatabaseDamage{"noCurrent", [](const auto& db) { std::filesystem::remove(db / "CURRENT"); },
                       "database has no CURRENT: ", "CURRENT"},
        DatabaseDamage{"currentWithoutLineEnd",
                       [](const auto& db) {
                           // LevelDB ends CURRENT with a newline, so dropping the last byte leaves
                           // the right manifest name but no line end.
                           const std::string text = korvel::testkit::read_file_text(db / "CURRENT");
                           korvel::testkit::write_file_text(db / "CURRENT", text.substr(0, text.size() - 1));
                       },
                       "database CURRENT names no manifest: ", "CURRENT"},
        DatabaseDamage{"currentNamesMissingManifest",
                       [](const auto& db) { korvel::testkit::write_file_text(db / "CURRENT", "MANIFEST-999999\n"); },
                       "database CURRENT names no manifest: ", "CURRENT"},
        DatabaseDamage{"fifoCurrent", [](const auto& db) { makeFifo(db / "CURRENT"); },
                       "database file is not a regular file: ", "CURRENT"},
        DatabaseDamage{"fifoTable", [](const auto& db) { makeFifo(db / "000099.ldb"); },
                       "database file is not a regular file: ", "000099.ldb"}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing CURRENT alone does not mean a damaged database. With only LOCK and LOG present there
// are no tables to lose, so the open creates the database here, where the noCurrent case above is
// refused.
TEST(WorldOpen, DatabaseFolderHoldingOnlyTheLockAndLogIsCreated) {
    TempDir folder;
    std::filesystem::create_directories(folder / "db");
    korvel::testkit::write_file_text(folder / "db" / "LOCK", "");
    korvel::testkit::write_file_text(folder / "db" / "LOG", "an earlier attempt");
    World world = openWorld(folder.path());
    EXPECT_TRUE(world.isOpen());
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "db" / "CURRENT"));
    EXPECT_EQ(std::filesystem::file_size(folder / "level.dat"), 151u);
}

TEST_F(OpenWorld, ClosedHandleReportsNotOpenInEachOperationsWords) {
    ASSERT_TRUE(world.close().ok);
    // A second close is an error, not a silent success. The palette read and the listing below
    // report the bare text without an operation name, so callers matching on the prefix cannot
    // treat them like the others.
    EXPECT_EQ(world.close().error, "World::close: world is not open");
    EXPECT_EQ(world.loadSubChunkPayload({0, 0, 0}).error, "World::loadSubChunkPayload: world is not open");
    EXPECT_EQ(world.loadSubChunks({0, 0}, -4, 19).error, "World::loadSubChunks: world is not open");
    EXPECT_EQ(world.loadSubChunkPalettes({0, 0}, -4, 19).error, "world is not open");
    EXPECT_EQ(world.listSubChunks().error, "world is not open");
    EXPECT_EQ(save({entryAt(0, airPayload(0))}).error, "World::saveSubChunkPayloadsBatch: world is not open");
    EXPECT_EQ(world.loadNbt({0, 0}).error, "World::loadNbt: world is not open");
    EXPECT_EQ(world.saveNbt({0, 0}, bytesOf({1})).error, "World::saveNbt: world is not open");
}

TEST_F(OpenWorld, PayloadReadsStayInsideTheOverworld) {
    // The nearest values outside the range: subchunks -4 to 19 cover blocks -64 to 319.
    for (const std::int32_t y : {20, -5}) {
        EXPECT_EQ(world.loadSubChunkPayload({0, y, 0}).error,
                  "World::loadSubChunkPayload: subchunk Y is out of dimension range");
    }
    // Inside the range, a subchunk that was never stored is a success holding nullopt, which keeps
    // "nothing there" apart from a failed read.
    const auto missing = world.loadSubChunkPayload({0, -4, 0});
    ASSERT_TRUE(missing.ok) << missing.error;
    EXPECT_FALSE(missing.value.has_value());

    ASSERT_TRUE(save({entryAt(19, airPayload(19))}).ok);
    const auto stored = world.loadSubChunkPayload({0, 19, 0});
    ASSERT_TRUE(stored.ok && stored.value.has_value());
    EXPECT_EQ(*stored.value, airPayload(19));
}

struct UndecodableCase {
    const char* name;
    std::vector<std::uint8_t> payload;
    const char* reason;
};

// Adds only the parameter interface, because OpenWorld already derives from ::testing::Test and
// TestWithParam would bring that base in a second time.
class UndecodableStored : public OpenWorld, public ::testing::WithParamInterface<UndecodableCase> {};

// A subchunk that cannot be decoded fails both reads, naming where it lies:
// leaving it out would lose its blocks without a word.
TEST_P(UndecodableStored, FailsTheReadNamingChunkYAndVersion) {
    ASSERT_TRUE(save({entryAt(-4, airPayload(-4)), entryAt(5, airPayload(5))}).ok);
    // Has to go around the world's own save, whose checks refuse payloads such as version 7. The
    // sound subchunks at -4 and 5 show that one bad record fails the whole range.
    storeRaw(Delvane::detail::makeSubChunkKey(0, 0, 2, 0), GetParam().payload);
    // The version in the message is the payload's first byte, so the version 7 case expects
    // "version=7: " and then the reason.
    const std::string where = std::string("解码 subchunk 失败: chunk=(0,0),subY=2,version=") +
                              std::to_string(GetParam().payload[0]) + ": ";
    const auto names_it = [&](const std::string& error) {
        return error.rfind(where, 0) == 0 && error.find(GetParam().reason) != std::string::npos;
    };

    // The range may reach past the overworld's -4 to 19 here: -10 to 40 gives the decoding error
    // and not a range error, unlike the single payload read.
    const auto loaded = world.loadSubChunks({0, 0}, -10, 40);
    EXPECT_FALSE(loaded.ok);
    EXPECT_TRUE(names_it(loaded.error)) << loaded.error;
    const auto palettes = world.loadSubChunkPalettes({0, 0}, -4, 19);
    EXPECT_FALSE(palettes.ok);
    EXPECT_TRUE(names_it(palettes.error)) << palettes.error;

    // Starting at 3 leaves the bad subchunk at 2 out of the range, so the read succeeds and finds
    // only Y 5. Bounds in reverse order, as below, give an empty success.
    const auto beside = world.loadSubChunks({0, 0}, 3, 19);
    ASSERT_TRUE(beside.ok) << beside.error;
    ASSERT_EQ(beside.value.size(), 1u);
    EXPECT_EQ(beside.value[0].y, 5);
    const auto reversed = world.loadSubChunks({0, 0}, 5, 3);
    ASSERT_TRUE(reversed.ok);
    EXPECT_TRUE(reversed.value.empty());
}

// In the last case the bytes are version 9, one storage, Y 2 to match the key, then a storage
// header. The header keeps the bit width above its lowest bit: 0x0E >> 1 = 7, a width the format
// does not have.
INSTANTIATE_TEST_SUITE_P(
    Payloads, UndecodableStored,
    ::testing::Values(
        UndecodableCase{"PrePalette", bytesOf({7, 1, 0, 0, 0, 0, 0, 0, 0, 0}),
                        "该区块以旧格式存储（早于 palette 格式），无法读取；在游戏中加载该区块，游戏会以当前格式重写它"},
        UndecodableCase{"Newer", bytesOf({10, 1, 2, 0}), "unsupported subchunk version"},
        UndecodableCase{"DamagedV9", bytesOf({9, 1, 2, 0x0E}), "invalid palette bit width"}),
    [](const ::testing::TestParamInfo<UndecodableCase>& info) { return std::string(info.param.name); });

TEST_F(OpenWorld, PalettesComeInAscendingYWithTheirIndices) {
    // Saved with 3 first, and in the database too the key for 3 (byte 03) sorts before the one for
    // -2 (byte FE), so ascending Y has to come from the read itself.
    ASSERT_TRUE(save({entryAt(3, airPayload(3)), entryAt(-2, airPayload(-2))}).ok);
    const auto palettes = world.loadSubChunkPalettes({0, 0}, -4, 19);
    ASSERT_TRUE(palettes.ok) << palettes.error;
    ASSERT_EQ(palettes.value.size(), 2u);
    EXPECT_EQ(palettes.value[0].y, -2);
    EXPECT_EQ(palettes.value[1].y, 3);
    // One index for each of the 16 * 16 * 16 blocks, even though the palette has a single entry.
    EXPECT_EQ(palettes.value[0].indices.size(), 4096u);
    ASSERT_EQ(palettes.value[0].palette.size(), 1u);
}

TEST_F(OpenWorld, ListingIsSortedOverworldPositions) {
    ASSERT_TRUE(save({entryAt(5, airPayload(5)), entryAt(-4, airPayload(-4), 0, 1), entryAt(0, airPayload(0), -1, 0),
                      entryAt(0, airPayload(0))})
                    .ok);
    const auto listed = world.listSubChunks();
    ASSERT_TRUE(listed.ok) << listed.error;
    // The order is X, then Z, then Y, compared as signed numbers: Y -4 comes last because its Z is
    // 1, and X -1 comes first although its key bytes FF FF FF FF sort after zeros.
    const std::vector<korvel::SubChunkPos> expected = {{-1, 0, 0}, {0, 0, 0}, {0, 5, 0}, {0, -4, 1}};
    EXPECT_EQ(listed.value, expected);
}

struct BatchCase {
    const char* name;
    SubChunkPayloadWrite entry;
    const char* error;  // empty when the entry passes
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class BatchChecks : public OpenWorld, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(BatchChecks, CheckEachEntryBeforeWriting) {
    const BatchCase& c = GetParam();
    // A valid entry ahead of the one under test is written only if the whole batch passes.
    const auto saved = save({entryAt(1, airPayload(1), 9, 9), c.entry});
    // Despite its name, this is read after the save: it holds the entry placed ahead of the tested
    // one, and so tells whether part of a refused batch was written.
    const auto before = world.loadSubChunkPayload({9, 1, 9});
    ASSERT_TRUE(before.ok);
    if (std::string(c.error).empty()) {
        EXPECT_TRUE(saved.ok) << saved.error;
        EXPECT_TRUE(before.value.has_value());
    } else {
        EXPECT_EQ(saved.error, std::string("World::saveSubChunkPayloadsBatch: ") + c.error);
        EXPECT_FALSE(before.value.has_value());
        // Looks past the subchunk itself: a refused batch must not leave chunk marker records
        // behind either. It also relies on opening a world adding no records of its own.
        EXPECT_TRUE(rawContents().empty());
    }
}

// Deletions are held to the same Y range as payloads, and deleting what is not stored passes. A v9
// payload repeats its Y as a signed byte, 0xFC being -4, and must agree with the position; v8 has
// no such byte. For version 1 the version byte alone is enough.
INSTANTIATE_TEST_SUITE_P(
    Entries, BatchChecks,
    ::testing::Values(
        BatchCase{"deletionAbove", entryAt(20, std::nullopt), "subchunk Y is out of dimension range"},
        BatchCase{"payloadBelow", entryAt(-5, bytesOf({1, 0})), "subchunk Y is out of dimension range"},
        BatchCase{"deletionInside", entryAt(19, std::nullopt), ""},
        BatchCase{"empty", entryAt(0, Bytes{}), "payload is empty; use nullopt to delete"},
        BatchCase{"versionOneSingleByte", entryAt(0, bytesOf({1})), ""},
        BatchCase{"v9AtItsY", entryAt(-4, bytesOf({9, 1, 0xFC, 0})), ""},
        BatchCase{"v9ElsewhereThanItsY", entryAt(-3, bytesOf({9, 1, 0xFC, 0})), "v9 payload Y does not match position"},
        BatchCase{"v9NoStorages", entryAt(-4, bytesOf({9, 0, 0xFC})), "subchunk payload has no storages"},
        BatchCase{"v9ShortHeader", entryAt(0, bytesOf({9, 1})), "truncated v9 subchunk payload header"},
        BatchCase{"v8OneByte", entryAt(0, bytesOf({8})), "truncated subchunk payload header"},
        BatchCase{"v8NoStorages", entryAt(0, bytesOf({8, 0})), "subchunk payload has no storages"},
        BatchCase{"v8", entryAt(0, bytesOf({8, 1, 0})), ""},
        BatchCase{"version7", entryAt(0, bytesOf({7, 1, 0})), "unsupported subchunk payload version"},
        BatchCase{"version0", entryAt(0, bytesOf({0})), "unsupported subchunk payload version"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenWorld, EmptyBatchSucceedsWithoutWriting) {
    EXPECT_TRUE(save({}).ok);
    EXPECT_TRUE(rawContents().empty());
}

TEST_F(OpenWorld, BatchStoresMarkersWithPayloadsAndDeletes) {
    ASSERT_TRUE(save({entryAt(0, airPayload(0), 1, 2), entryAt(1, airPayload(1), 1, 2)}).ok);
    // Deleting the subchunk at Y 0 removes its record only. The chunk's two marker records stay,
    // which with the subchunk at Y 1 makes the three counted below.
    ASSERT_TRUE(save({entryAt(0, std::nullopt, 1, 2)}).ok);
    const auto contents = rawContents();
    const auto key = [](const Delvane::detail::KeyBytes& k) { return std::string(k.begin(), k.end()); };
    EXPECT_EQ(contents.size(), 3u);
    EXPECT_EQ(contents.count(key(Delvane::detail::makeSubChunkKey(0, 1, 1, 2))), 1u);
    EXPECT_EQ(contents.at(key(Delvane::detail::makeChunkKey(0, 1, 2, ","))), "\x28");
    // The length is given because the value, a little-endian 2 in four bytes, contains zeros that
    // would end a plain literal after the first byte.
    EXPECT_EQ(contents.at(key(Delvane::detail::makeChunkKey(0, 1, 2, "6"))), std::string("\x02\0\0\0", 4));
}

TEST_F(OpenWorld, BlockEntityRecordsSaveLoadAndDelete) {
    // The smallest NBT document: 0x0A opens a compound, two zero bytes give its name no length,
    // and the last zero ends it.
    const Bytes nbt = bytesOf({0x0A, 0, 0, 0});
    ASSERT_TRUE(world.saveNbt({3, -3}, nbt).ok);
    auto loaded = world.loadNbt({3, -3});
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.value, nbt);
    // Saving empty bytes deletes the record. Loading then succeeds with empty bytes, the same
    // answer as for a chunk that never had any, so a caller cannot tell the two apart.
    ASSERT_TRUE(world.saveNbt({3, -3}, {}).ok);
    loaded = world.loadNbt({3, -3});
    ASSERT_TRUE(loaded.ok);
    EXPECT_TRUE(loaded.value.empty());
    EXPECT_TRUE(world.loadNbt({8, 8}).value.empty());
}

TEST(WorldHandle, MovesCarryTheWorldAndAssignmentClosesTheOldOne) {
    TempDir first;
    TempDir second;
    World a = openWorld(first.path());
    World b = std::move(a);
    EXPECT_FALSE(a.isOpen());
    EXPECT_TRUE(b.isOpen());

    // Opening the world already wrote this file. Removing it makes its return below proof that
    // closing wrote it again.
    std::filesystem::remove(first / "level.dat");
    b = openWorld(second.path());
    // The first world was closed by the assignment: level.dat written, database released.
    EXPECT_TRUE(std::filesystem::exists(first / "level.dat"));
    // The database lock allows one holder, so this open succeeds only if the assignment released
    // the first world's database.
    World again = openWorld(first.path());
    EXPECT_TRUE(again.isOpen());
}

TEST(WorldHandle, DestructorWritesLevelDatAndReleasesTheDatabase) {
    TempDir folder;
    {
        World world = openWorld(folder.path());
        // Removed while the world is open, so the file checked after the scope can only come from
        // the destructor.
        std::filesystem::remove(folder / "level.dat");
    }
    EXPECT_EQ(std::filesystem::file_size(folder / "level.dat"), 151u);
    World again = openWorld(folder.path());
    EXPECT_TRUE(again.isOpen());
}

TEST(SubChunkHandle, SetBlocksNeedsAWholeLayerAndFillsLowerLayersWithAir) {
    Delvane::SubChunk subChunk;
    // One short of the 4096 ids a layer needs.
    const std::vector<std::uint32_t> few(4095, 7);
    EXPECT_EQ(subChunk.setBlocks(few, 0).error, "SubChunk::setBlocks: expected 4096 block runtime ids");
    const std::vector<std::uint32_t> blocks(4096, 7);
    ASSERT_TRUE(subChunk.setBlocks(blocks, 3).ok);
    // Setting layer 3 on a new subchunk also creates layers 0 to 2. Nobody set those, so comparing
    // 1 and 2 with layer 0 checks the air filling without naming an air id here.
    ASSERT_EQ(subChunk.layers().size(), 4u);
    EXPECT_EQ(subChunk.layers()[1], subChunk.layers()[0]);
    EXPECT_EQ(subChunk.layers()[2], subChunk.layers()[0]);
    EXPECT_EQ(subChunk.layers()[3], blocks);
}

TEST(BlockStateLookup, UnknownIdentifierGivesNone) {
    EXPECT_FALSE(Delvane::lookupBlockState(0xFFFFFFF0u).has_value());
}

}  // namespace
