// Which table files a closed database keeps, from manifests written here as
// the public log format lays them out (records of encoded edits, each behind
// a CRC-32C computed by this file's own bitwise code). Each case is checked
// against LevelDB itself: opened over the same folder with a file for every
// number the manifest mentions, it removes exactly the tables its current
// version does not name.
#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <leveldb/options.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "world_storage/database_file_name.hpp"
#include "world_storage/database_files.hpp"

namespace worlddb_test::database_files {
namespace {

namespace fs = std::filesystem;
using Numbers = std::set<std::uint64_t>;

// Castagnoli CRC, bit by bit: slow, and shares nothing with the library's.
std::uint32_t bitwiseCrc32c(const std::string& bytes) {
    // The register starts as all ones and is inverted at the end, so an empty input gives 0.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        // The cast keeps a byte above 0x7F from being sign-extended into the upper 24 bits of the
        // register.
        crc ^= static_cast<std::uint8_t>(c);
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is mixed in only when the bit shifted out was 1.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes the lowest byte first, whatever the byte order of the machine: 0x0102 in 2 bytes becomes
// 02 01. Bits beyond the requested width are dropped.
void putFixed(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Writes seven bits a byte, lowest group first, with the high bit set while more follow. 300
// becomes AC 02: 0x2C with the high bit set, then 300 >> 7 = 2. Zero still takes one byte.
void putVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void putLengthPrefixed(std::string& out, const std::string& bytes) {
    putVarint(out, bytes.size());
    out += bytes;
}

// An internal key: the user key, then sequence 1 and the value type in 8 bytes.
std::string internalKey(const std::string& user) {
    std::string key = user;
    // The sequence sits above the low byte, which holds the type, so the value 257 is written as
    // 01 01 and six zero bytes.
    putFixed(key, (1u << 8) | 1u, 8);
    return key;
}

// The edit's tag numbers of the manifest format.
enum Tag { kComparator = 1, kLogNumber = 2, kNextFile = 3, kLastSequence = 4, kRemoveFile = 6, kAddFile = 7,
           kPreviousLogNumber = 9 };

// One table entering or leaving one level. A move between levels is a pair of these with the same
// number, a removal and an addition.
struct Change {
    bool added;
    int level;
    std::uint64_t number;
};

// One manifest record before encoding. A log number left at 0 is not written, so the value from an
// earlier edit stays in force.
struct Edit {
    std::vector<Change> changes;
    std::uint64_t logNumber = 0;
    std::uint64_t previousLogNumber = 0;
};

Change add(int level, std::uint64_t number) { return {true, level, number}; }
Change remove(int level, std::uint64_t number) { return {false, level, number}; }

// Table n is given 100 + n bytes, both in the manifest and on disk, so each table number has its
// own size: table 5 has 105 bytes and table 6 has 106.
constexpr std::uint64_t kTableBytes = 100;
// Lies above every table number in the cases, so a file that LevelDB creates on opening cannot
// take the number of a table under test.
constexpr std::uint64_t kNextFileNumber = 90;

std::string encodeEdit(const Edit& edit, bool first) {
    std::string out;
    // LevelDB recovers a manifest only if its edits together give a next file number, a last
    // sequence and a log number. The first record supplies two of them here, and the log number
    // comes from the edit itself.
    if (first) {
        putVarint(out, kComparator);
        putLengthPrefixed(out, "leveldb.BytewiseComparator");
        putVarint(out, kNextFile);
        putVarint(out, kNextFileNumber);
        putVarint(out, kLastSequence);
        putVarint(out, 1000);
    }
    if (edit.logNumber != 0) {
        putVarint(out, kLogNumber);
        putVarint(out, edit.logNumber);
    }
    if (edit.previousLogNumber != 0) {
        putVarint(out, kPreviousLogNumber);
        putVarint(out, edit.previousLogNumber);
    }
    // Changes keep the order of the list, which lets a case put an addition ahead of the removal
    // it belongs with.
    for (const Change& change : edit.changes) {
        putVarint(out, change.added ? kAddFile : kRemoveFile);
        putVarint(out, static_cast<std::uint64_t>(change.level));
        putVarint(out, change.number);
        // A removal ends after level and number. Only an addition goes on with the size and the
        // smallest and largest keys.
        if (!change.added) continue;
        putVarint(out, kTableBytes + change.number);
        // The key range of table 5 runs from "a5" to "b5", so the smallest key sorts before the
        // largest.
        putLengthPrefixed(out, internalKey("a" + std::to_string(change.number)));
        putLengthPrefixed(out, internalKey("b" + std::to_string(change.number)));
    }
    return out;
}

// One full record of a log block: masked CRC-32C of type and data, length, type 1, data.
std::string logRecord(const std::string& data) {
    // The checksum covers the type byte as well as the data, so the two are joined first and
    // appended together after the length.
    const std::string typed = std::string(1, '\x01') + data;
    const std::uint32_t crc = bitwiseCrc32c(typed);
    // Rotates the checksum right by 15 bits and adds a constant. A log reader undoes exactly this
    // before comparing, so an unmasked value would be taken for damage.
    const std::uint32_t masked = ((crc >> 15) | (crc << 17)) + 0xA282EAD8u;
    std::string record;
    putFixed(record, masked, 4);
    // The length field has two bytes, so a record can describe at most 65535 bytes of data. The
    // block limit asserted in the fixture is tighter still.
    putFixed(record, data.size(), 2);
    return record + typed;
}

void writeText(const fs::path& file, const std::string& text) { korvel::testkit::write_file_text(file, text); }

// Takes the first of the possible names. The tests count tables by the extension .ldb, so they
// rely on that name carrying it.
std::string tableName(std::uint64_t number) { return Delvane::tableFileNames(number).front(); }

// A manifest history and its expected outcome. Each edit becomes one record, in order, and the
// first also carries the fields that open a manifest.
struct ManifestCase {
    // Also serves as the suffix of the generated test name, so it must be unique and made of
    // letters, digits or underscores.
    const char* name;
    std::vector<Edit> edits;
    // Tables lying in the folder that no edit mentions: outputs of a compaction never installed.
    Numbers uninstalled;
    // The tables the current version names.
    Numbers live;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by name instead of
// dumping its raw bytes.
void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }

// The 4 after the first list of changes is the log number. Liveness goes by level and number
// together: in "removedFromAnotherLevel" the removal of table 5 from level 1 leaves its entry at
// level 0, so 5 stays live, while in "movedThenRemoved" table 5 loses its last entry at level 1.
const ManifestCase kCases[] = {
    {"addedOnce", {{{add(0, 5)}, 4}}, {}, {5}},
    {"movedOnce", {{{add(0, 5), add(0, 6)}, 4}, {{remove(0, 5), add(1, 5)}}}, {}, {5, 6}},
    {"movedTwiceAcrossLevels", {{{add(0, 5)}, 4}, {{remove(0, 5), add(1, 5)}}, {{remove(1, 5), add(2, 5)}}}, {}, {5}},
    {"movedEncodedAdditionFirst", {{{add(0, 5)}, 4}, {{add(1, 5), remove(0, 5)}}}, {}, {5}},
    {"removedByCompaction", {{{add(0, 5), add(0, 6)}, 4}, {{remove(0, 5), remove(0, 6), add(1, 7)}}}, {}, {7}},
    {"removedInLaterEdit", {{{add(0, 5)}, 4}, {{add(0, 6)}}, {{remove(0, 5)}}}, {}, {6}},
    {"removedFromAnotherLevel", {{{add(0, 5)}, 4}, {{remove(1, 5)}}}, {}, {5}},
    {"compactionOutputNeverInstalled", {{{add(0, 5), add(1, 6)}, 4}}, {9, 10}, {5, 6}},
    {"movedThenRemoved", {{{add(0, 5), add(0, 6)}, 4}, {{remove(0, 5), add(1, 5)}}, {{remove(1, 5), add(2, 8)}}},
     {}, {6, 8}},
};

// Builds a fresh folder for each test of each case, so the reading of the version, the list of
// unreferenced files and LevelDB's own cleanup are judged from the same starting state.
class ManifestLiveTables : public ::testing::TestWithParam<ManifestCase> {
protected:
    // A database folder: CURRENT, the manifest, and a table file for every number mentioned.
    void SetUp() override {
        db = temp.path() / "db";
        fs::create_directories(db);
        std::string manifest;
        // Begins with the uninstalled outputs and adds the number of every change, removals
        // included, so that dropped tables also exist on disk and can be found unreferenced.
        Numbers mentioned = GetParam().uninstalled;
        for (std::size_t i = 0; i < GetParam().edits.size(); ++i) {
            manifest += logRecord(encodeEdit(GetParam().edits[i], i == 0));
            for (const Change& change : GetParam().edits[i].changes) mentioned.insert(change.number);
        }
        // The log format splits a record that crosses a 32768-byte block, whereas logRecord writes
        // only whole ones. The manifest must therefore fit in the first block.
        ASSERT_LT(manifest.size(), 32768u) << "one log block";
        writeText(db / "MANIFEST-000002", manifest);
        // LevelDB refuses a CURRENT file that does not end with a newline.
        writeText(db / "CURRENT", "MANIFEST-000002\n");
        // The content is filler, not a readable table; the length repeats the size recorded in the
        // manifest.
        for (const std::uint64_t number : mentioned) writeText(db / tableName(number), std::string(kTableBytes + number, 't'));
    }

    // Reads the numbers back from the file names, so "000005.ldb" counts as 5. Other extensions
    // are passed over before the stem is parsed as a number.
    Numbers tablesInFolder() const {
        Numbers numbers;
        for (const auto& entry : fs::directory_iterator(db)) {
            if (entry.path().extension() == ".ldb") numbers.insert(std::stoull(entry.path().stem().string()));
        }
        return numbers;
    }

    korvel::testkit::TempDir temp;
    fs::path db;
};

TEST_P(ManifestLiveTables, CurrentVersionNamesTheLiveTablesWithTheirSizes) {
    const auto version = Delvane::currentDatabaseVersion(db);
    ASSERT_TRUE(version.ok) << version.error;
    Numbers live;
    for (const Delvane::DatabaseTable& table : version.value.tables) {
        live.insert(table.number);
        EXPECT_EQ(table.bytes, kTableBytes + table.number);
    }
    EXPECT_EQ(live, GetParam().live);
}

// The expected set is what lies in the folder minus the live tables. For "removedByCompaction"
// that is {5, 6, 7} without {7}, leaving {5, 6}.
TEST_P(ManifestLiveTables, OnlyTablesNoVersionNamesAreUnreferenced) {
    const auto unreferenced = Delvane::unreferencedDatabaseFiles(db);
    ASSERT_TRUE(unreferenced.ok) << unreferenced.error;
    Numbers removable;
    for (const fs::path& file : unreferenced.value) {
        if (file.extension() == ".ldb") removable.insert(std::stoull(file.stem().string()));
    }
    Numbers expected = tablesInFolder();
    for (const std::uint64_t number : GetParam().live) expected.erase(number);
    EXPECT_EQ(removable, expected);
}

TEST_P(ManifestLiveTables, LevelDbKeepsTheSameTables) {
    // By default LevelDB does not create a missing database, so a successful open means that it
    // recovered the handwritten manifest.
    leveldb::Options options;
    leveldb::DB* opened = nullptr;
    const leveldb::Status status = leveldb::DB::Open(options, db.string(), &opened);
    ASSERT_TRUE(status.ok()) << status.ToString();
    // Opening has already removed the obsolete tables. Closing the database ends its background
    // work before the folder is listed.
    delete opened;
    EXPECT_EQ(tablesInFolder(), GetParam().live);
}

INSTANTIATE_TEST_SUITE_P(Manifests, ManifestLiveTables, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Prepares CURRENT and tables 5 and 6 but leaves out the manifest that CURRENT names; each test
// has to write its own before asking for a verdict.
class ManifestInDoubt : public ::testing::Test {
protected:
    void SetUp() override {
        db = temp.path() / "db";
        fs::create_directories(db);
        writeText(db / "CURRENT", "MANIFEST-000002\n");
        // One byte is enough although the edits record 105 and 106 bytes: the tests that expect an
        // answer get it with these short files.
        for (const std::uint64_t number : {5, 6}) writeText(db / tableName(number), "t");
    }
    korvel::testkit::TempDir temp;
    fs::path db;
};

TEST_F(ManifestInDoubt, DamagedRecordJudgesNothing) {
    std::string second = logRecord(encodeEdit({{remove(0, 5)}}, false));
    // The last byte is the table number, so the flip turns 5 into 4. The edit would still decode
    // as a removal, and only the checksum, computed before the flip, reveals the change.
    second.back() ^= 0x01;
    writeText(db / "MANIFEST-000002", logRecord(encodeEdit({{add(0, 5), add(0, 6)}, 4}, true)) + second);
    EXPECT_FALSE(Delvane::currentDatabaseVersion(db).ok);
    EXPECT_FALSE(Delvane::unreferencedDatabaseFiles(db).ok);
}

TEST_F(ManifestInDoubt, UndecodableEditJudgesNothing) {
    // The second record has a correct checksum but opens with a tag outside the list above, so the
    // failure must come from decoding the edit. The intact first record must not be used alone.
    writeText(db / "MANIFEST-000002",
              logRecord(encodeEdit({{add(0, 5)}, 4}, true)) + logRecord(std::string(1, '\x7F') + "junk"));
    EXPECT_FALSE(Delvane::unreferencedDatabaseFiles(db).ok);
}

TEST_F(ManifestInDoubt, VersionNamingAMissingTableJudgesNothing) {
    // Table 7 is named but absent, and table 6 is present but unnamed. The missing table must
    // prevent any verdict, even on table 6.
    writeText(db / "MANIFEST-000002", logRecord(encodeEdit({{add(0, 5), add(0, 7)}, 4}, true)));
    const auto unreferenced = Delvane::unreferencedDatabaseFiles(db);
    EXPECT_FALSE(unreferenced.ok);
}

TEST_F(ManifestInDoubt, LogsAndManifestsAreJudgedByTheLatestEdit) {
    // The second edit raises the log number from 4 to 8 and names 7 as the previous log. Log 4
    // thus becomes removable, while 7, 8 and the newer 9 stay. Manifest 1 is older than the
    // current 2 and goes; manifest 3 is newer and stays.
    writeText(db / "MANIFEST-000002",
              logRecord(encodeEdit({{add(0, 5), add(0, 6)}, 4}, true)) + logRecord(encodeEdit({{}, 8, 7}, false)));
    for (const char* name : {"000004.log", "000007.log", "000008.log", "000009.log", "MANIFEST-000001",
                             "MANIFEST-000003", "LOG", "LOCK"}) {
        writeText(db / name, "");
    }
    const auto unreferenced = Delvane::unreferencedDatabaseFiles(db);
    ASSERT_TRUE(unreferenced.ok) << unreferenced.error;
    std::set<std::string> names;
    for (const fs::path& file : unreferenced.value) names.insert(file.filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"000004.log", "MANIFEST-000001"}));
}

// Names LevelDB does not read as its own stay, whatever they resemble; a
// temporary file of a write cut short goes, as LevelDB removes it on opening.
TEST_F(ManifestInDoubt, FilesOfOtherNamesAreNoneOfTheDatabases) {
    writeText(db / "MANIFEST-000002", logRecord(encodeEdit({{add(0, 5), add(0, 6)}, 4}, true)));
    // These come close to real names through an added suffix, a missing or non-numeric number, a
    // sign, upper case, or a number too large for 64 bits.
    const std::vector<std::string> users = {"MANIFEST-old", "MANIFEST-000001.bak", "MANIFEST-", "000001.ldb.bak",
                                            "000001.log.txt", "1.LDB",  "notes.txt", "LOG.older",
                                            "+1.log", "99999999999999999999999.ldb"};
    for (const std::string& name : users) writeText(db / name, "mine");
    writeText(db / "000003.dbtmp", "");
    const auto unreferenced = Delvane::unreferencedDatabaseFiles(db);
    ASSERT_TRUE(unreferenced.ok) << unreferenced.error;
    std::set<std::string> names;
    for (const fs::path& file : unreferenced.value) names.insert(file.filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"000003.dbtmp"}));

    // The same folder then goes to LevelDB, whose cleanup on opening must agree with the list
    // above.
    leveldb::DB* opened = nullptr;
    const leveldb::Status status = leveldb::DB::Open(leveldb::Options(), db.string(), &opened);
    ASSERT_TRUE(status.ok()) << status.ToString();
    delete opened;
    for (const std::string& name : users) EXPECT_TRUE(fs::exists(db / name)) << name << " kept by LevelDB too";
    EXPECT_FALSE(fs::exists(db / "000003.dbtmp"));
}

// An empty expectation means that the name must be rejected as not belonging to LevelDB.
struct NameCase {
    const char* name;
    std::optional<Delvane::DatabaseFileName> expected;
};

TEST(DatabaseFileName, NamesAreReadAsLevelDbReadsThem) {
    using Kind = Delvane::DatabaseFileKind;
    // Names without a number are expected to report 0. The two longest numbers straddle the 64-bit
    // limit: 2^64 - 1 is read, and one more must be rejected rather than wrap around to 0.
    const std::vector<NameCase> cases = {
        {"CURRENT", Delvane::DatabaseFileName{Kind::current, 0}},
        {"LOCK", Delvane::DatabaseFileName{Kind::lock, 0}},
        {"LOG", Delvane::DatabaseFileName{Kind::infoLog, 0}},
        {"LOG.old", Delvane::DatabaseFileName{Kind::infoLog, 0}},
        {"MANIFEST-000012", Delvane::DatabaseFileName{Kind::manifest, 12}},
        {"000123.ldb", Delvane::DatabaseFileName{Kind::table, 123}},
        {"7.sst", Delvane::DatabaseFileName{Kind::table, 7}},
        {"000009.log", Delvane::DatabaseFileName{Kind::log, 9}},
        {"000010.dbtmp", Delvane::DatabaseFileName{Kind::temporary, 10}},
        {"18446744073709551615.ldb", Delvane::DatabaseFileName{Kind::table, 18446744073709551615ull}},
        {"MANIFEST-old", std::nullopt},
        {"MANIFEST-000006.bak", std::nullopt},
        {"MANIFEST-", std::nullopt},
        {"current", std::nullopt},
        {"LOG.old.1", std::nullopt},
        {".ldb", std::nullopt},
        {"000001.ldb.bak", std::nullopt},
        {"x000001.ldb", std::nullopt},
        {"000001.LOG", std::nullopt},
        {"18446744073709551616.ldb", std::nullopt},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Delvane::DatabaseFileName> read = Delvane::parseDatabaseFileName(c.name);
        // Stops the test when only one side has a value, so past this point an empty result means
        // that both are empty and there is nothing to compare.
        ASSERT_EQ(read.has_value(), c.expected.has_value());
        if (!read) continue;
        EXPECT_EQ(read->kind, c.expected->kind);
        EXPECT_EQ(read->number, c.expected->number);
    }
}

}  // namespace
}  // namespace worlddb_test::database_files
