// Placements into a world whose next opener moves a table to the next level
// without rewriting it, as the game leaves worlds: level-0 tables and a log
// to recover. Records are added by LevelDB itself in four sessions, each
// closed without a flush, so the opener writes the last log out as a fourth
// level-0 table and compacts. Whether the placement succeeds (into an
// archive) or fails (into a folder, before or after writing), the world then
// opens in LevelDB and holds every record it held before.
#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>

#include <map>
#include <memory>
#include <string>

#include "api/call_options.hpp"
#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "api/world_placement.hpp"
#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"

namespace korvel::pipeline_test {
namespace {

namespace fs = std::filesystem;
using Records = std::map<std::string, std::string>;

constexpr int kSessions = 4;
constexpr int kRecordsPerSession = 200;
constexpr std::size_t kRecordBytes = 4096;
constexpr std::size_t kLargeWriteBuffer = 256u * 1024 * 1024;

leveldb::Options uncompressed_options() {
    leveldb::Options options;
    options.compression = leveldb::kNoCompression;
    return options;
}

// Every record of the database as LevelDB opens it (on a copy, which the
// opening changes); the status text when it does not open.
std::string read_records(const fs::path& world, const fs::path& scratch, Records& records) {
    fs::remove_all(scratch);
    fs::copy(world / "db", scratch, fs::copy_options::recursive);
    leveldb::DB* opened = nullptr;
    const leveldb::Status status = leveldb::DB::Open(uncompressed_options(), scratch.string(), &opened);
    if (!status.ok()) return status.ToString();
    const std::unique_ptr<leveldb::DB> db(opened);
    const std::unique_ptr<leveldb::Iterator> cursor(db->NewIterator(leveldb::ReadOptions()));
    for (cursor->SeekToFirst(); cursor->Valid(); cursor->Next()) records[cursor->key().ToString()] = cursor->value().ToString();
    return cursor->status().ToString();
}

// Session records in key ranges of their own, after the chunk keys, left in
// the log as the game leaves them: LevelDB does not flush its buffer at close.
void add_records_in_sessions(const fs::path& world) {
    leveldb::Options options = uncompressed_options();
    options.write_buffer_size = kLargeWriteBuffer;
    for (int session = 0; session < kSessions; ++session) {
        leveldb::DB* opened = nullptr;
        ASSERT_TRUE(leveldb::DB::Open(options, (world / "db").string(), &opened).ok());
        const std::unique_ptr<leveldb::DB> db(opened);
        for (int i = 0; i < kRecordsPerSession; ++i) {
            const std::string key = "session-" + std::to_string(session) + "-" + std::to_string(1000 + i);
            ASSERT_TRUE(db->Put(leveldb::WriteOptions(), key, std::string(kRecordBytes, static_cast<char>('a' + session))).ok());
        }
    }
}

// Sponge version 3 Schem files of stone written by Python's gzip: one layer
// of 256 by 256 blocks, and a 64x32x64 box.
void write_stone_schems(const fs::path& folder) {
    const std::string script = R"(
import gzip, struct, sys
def tag(kind, name, payload):
    return bytes([kind]) + struct.pack('>H', len(name)) + name.encode() + payload
def schem(path, w, h, l):
    blocks = tag(10, 'Palette', tag(3, 'minecraft:stone', struct.pack('>i', 0)) + b'\0')
    blocks += tag(7, 'Data', struct.pack('>i', w * h * l) + bytes(w * h * l))
    body = b''.join([
        tag(3, 'Version', struct.pack('>i', 3)), tag(3, 'DataVersion', struct.pack('>i', 3578)),
        tag(2, 'Width', struct.pack('>h', w)), tag(2, 'Height', struct.pack('>h', h)),
        tag(2, 'Length', struct.pack('>h', l)), tag(10, 'Blocks', blocks + b'\0')])
    open(path, 'wb').write(gzip.compress(tag(10, '', tag(10, 'Schematic', body + b'\0') + b'\0')))
schem(sys.argv[1] + '/layer.schem', 256, 1, 256)
schem(sys.argv[1] + '/box.schem', 64, 32, 64)
)";
    testkit::write_file_text(folder / "schems.py", script);
    ASSERT_EQ(testkit::run_command("/usr/bin/python3 '" + (folder / "schems.py").string() + "' '" + folder.string() + "'"),
              0);
}

class MovedTable : public ::testing::Test {
protected:
    void SetUp() override {
        schem = testkit::fixtures_dir() / "schem" / "worldedit-v3-small.schem";
        KORVEL_REQUIRE_FIXTURE(schem);
        ctx = testkit::full_assets_context();
        ASSERT_NE(ctx, nullptr);
        write_stone_schems(temp.path());
        world = temp / "world";
        ASSERT_EQ(kr_to_world(ctx, schem.string().c_str(), world.string().c_str(), 0, 0, 0), 1) << kr_last_error(ctx);
        add_records_in_sessions(world);
        ASSERT_EQ(read_records(world, temp / "scratch", before), "OK");
        ASSERT_GT(before.size(), std::size_t{kSessions * kRecordsPerSession});
    }

    // What the world holds now, as LevelDB reads it; it must open.
    Records records_of(const fs::path& folder) {
        Records records;
        EXPECT_EQ(read_records(folder, temp / "scratch", records), "OK");
        return records;
    }

    fs::path schem;
    fs::path world;
    Records before;
    testkit::TempDir temp;
    kr_context* ctx = nullptr;
};

TEST_F(MovedTable, ArchivePlacementKeepsEveryTable) {
    const fs::path archive = temp / "world.mcworld";
    ASSERT_EQ(testkit::run_command("cd '" + world.string() + "' && zip -q -r -X '" + archive.string() + "' ."), 0);
    ASSERT_EQ(kr_to_world(ctx, schem.string().c_str(), archive.string().c_str(), 4, 4, 4), 1) << kr_last_error(ctx);
    const fs::path unpacked = temp / "unpacked";
    fs::create_directories(unpacked);
    ASSERT_EQ(testkit::run_command("unzip -q '" + archive.string() + "' -d '" + unpacked.string() + "'"), 0);
    const Records after = records_of(unpacked);
    for (const auto& [key, value] : before) {
        ASSERT_TRUE(after.contains(key)) << "a record of the world was lost";
        // The placement rewrites chunks; the session records are the world's own.
        if (key.starts_with("session-")) EXPECT_EQ(after.at(key), value);
    }
    // A second placement opens the archive again.
    EXPECT_EQ(kr_to_world(ctx, schem.string().c_str(), archive.string().c_str(), 40, 4, 40), 1) << kr_last_error(ctx);
}

TEST_F(MovedTable, FolderRefusedBeforeWritingKeepsEveryRecord) {
    constexpr std::uint64_t kTinyBudget = 65536;
    const std::string layer = (temp / "layer.schem").string();
    EXPECT_EQ(kr_to_world_ex3(ctx, layer.c_str(), world.string().c_str(), 0, 10, 0, 0, kTinyBudget, 0, 0), 0);
    EXPECT_EQ(records_of(world), before);
}

TEST_F(MovedTable, FolderFailingAfterWritingKeepsEveryRecord) {
    const std::string box = (temp / "box.schem").string();
    PlacementRequest request{box.c_str(), "", 0, -4, 0, 0, 0, 0, 1, nullptr, nullptr};
    auto structure = open_structure(box, ctx->registry, placement_open_options(request));
    ASSERT_TRUE(structure.ok) << structure.error;
    Delvane::BoundBlockResolver bound(ctx->registry.dlv_resolver());
    WorldWriteOptions small_journal;
    fs::create_directories(temp / "tmp");
    small_journal.limits.temporary_directory = temp / "tmp";
    small_journal.limits.temporary_file_limit_bytes = 512;
    const Result<void> placed = place_structure_in_world(*structure.value, world, SubChunkPos{0, -4, 0}, small_journal);
    ASSERT_FALSE(placed.ok);
    EXPECT_NE(placed.error.find("temporary_file_limit_bytes"), std::string::npos) << placed.error;
    EXPECT_EQ(records_of(world), before);
}

}  // namespace
}  // namespace korvel::pipeline_test
