// Damaged worlds are refused, never repaired into other worlds: a database
// without a readable CURRENT, a level.dat whose header disagrees with its
// size, a FIFO in their place and an empty world path each fail kr_to_world
// with a message naming the file, and leave the folder or archive byte for
// byte as it was. So do the worlds LevelDB itself refuses (a damaged
// manifest, a missing table, a lock another opener holds, a full disk),
// LevelDB's own LOG, LOG.old and logs included. The intact world, placed
// into, keeps its level.dat and every record an independent reader saw before.
#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <leveldb/options.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/small_tmpfs.hpp"
#include "support/test_support.hpp"

namespace korvel::pipeline_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

void set_level_dat_length(const fs::path& world, std::uint32_t length) {
    Bytes file = testkit::read_file_bytes(world / "level.dat");
    for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    testkit::write_file_bytes(world / "level.dat", file);
}

std::uint32_t payload_length(const fs::path& world) {
    return static_cast<std::uint32_t>(fs::file_size(world / "level.dat") - 8);
}

void make_fifo(const fs::path& file) {
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
}

// Flips a byte inside the manifest's only record, which its checksum then refuses.
void damage_manifest(const fs::path& world) {
    for (const auto& entry : fs::directory_iterator(world / "db")) {
        if (!entry.path().filename().string().starts_with("MANIFEST-")) continue;
        Bytes manifest = testkit::read_file_bytes(entry.path());
        ASSERT_GT(manifest.size(), 20u);
        manifest[20] ^= 0x01;
        testkit::write_file_bytes(entry.path(), manifest);
    }
}

// A table whose index entry's key length wraps a 32-bit bound check, written
// by the test's own table builder with valid checksums.
void craft_table(const fs::path& world) {
    const std::string script = (testkit::source_dir() / "tests/world_pipeline/crafted_table.py").string();
    ASSERT_EQ(testkit::run_command("/usr/bin/python3 '" + script + "' '" + (world / "db" / "000010.ldb").string() + "'"),
              0);
}

// The world's database held open by LevelDB itself, as another opener would hold it.
std::shared_ptr<void> hold_database(const fs::path& world) {
    leveldb::DB* db = nullptr;
    const leveldb::Status status = leveldb::DB::Open(leveldb::Options(), (world / "db").string(), &db);
    EXPECT_TRUE(status.ok()) << status.ToString();
    return std::shared_ptr<leveldb::DB>(db);
}

// The world's db folder on a file system of its own that its files fill to the
// last page; none when the machine does not let the test mount.
std::shared_ptr<void> fill_database_disk(const fs::path& world) {
    constexpr std::uintmax_t kPage = 4096;
    const fs::path db = world / "db";
    const fs::path saved = world / "db.saved";
    fs::rename(db, saved);
    std::uintmax_t pages = 0;
    for (const auto& entry : fs::directory_iterator(saved)) pages += (entry.file_size() + kPage - 1) / kPage;
    auto disk = std::make_shared<testkit::SmallTmpfs>(db, static_cast<std::size_t>(pages * kPage / 1024));
    if (disk->path().empty()) {
        fs::remove(db);
        fs::rename(saved, db);
        return nullptr;
    }
    for (const auto& entry : fs::directory_iterator(saved)) fs::copy_file(entry.path(), db / entry.path().filename());
    fs::remove_all(saved);
    return disk;
}

struct Damage {
    const char* name;
    void (*apply)(const fs::path& world);
    // What the refusal says; empty for a placement that succeeds.
    const char* message;
    // The file the refusal names, inside the world; empty when it names none.
    const char* file;
    // A FIFO cannot be packed, nor an empty path be an archive; a held lock
    // and a full disk belong to the folder, not to a copy unpacked elsewhere.
    bool folder_only = false;
    bool empty_world_path = false;
    // What keeps the world refused while the test runs (none when it cannot be made).
    std::shared_ptr<void> (*hold)(const fs::path& world) = nullptr;
};

void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

const Damage kDamages[] = {
    {"intact", [](const fs::path&) {}, "", ""},
    {"noCurrent", [](const fs::path& w) { fs::remove(w / "db" / "CURRENT"); }, "database has no CURRENT: ",
     "db/CURRENT"},
    {"damagedCurrent", [](const fs::path& w) { testkit::write_file_text(w / "db" / "CURRENT", "MANIFEST-00"); },
     "database CURRENT names no manifest: ", "db/CURRENT"},
    {"levelDatLengthPayloadPlusOne", [](const fs::path& w) { set_level_dat_length(w, payload_length(w) + 1); },
     "level.dat is damaged: ", "level.dat"},
    {"levelDatLengthNegative", [](const fs::path& w) { set_level_dat_length(w, 0x80000000u); },
     "level.dat is damaged: ", "level.dat"},
    {"levelDatLengthIntMax", [](const fs::path& w) { set_level_dat_length(w, 0x7FFFFFFFu); },
     "level.dat is damaged: ", "level.dat"},
    {"levelDatHeaderWithoutPayload", [](const fs::path& w) { fs::resize_file(w / "level.dat", 8); },
     "level.dat is damaged: ", "level.dat"},
    {"fifoCurrent", [](const fs::path& w) { make_fifo(w / "db" / "CURRENT"); },
     "database file is not a regular file: ", "db/CURRENT", true},
    {"fifoLevelDat", [](const fs::path& w) { make_fifo(w / "level.dat"); }, "level.dat is not a regular file: ",
     "level.dat", true},
    {"emptyWorldPath", [](const fs::path&) {}, "世界路径为空", "", true, true},
    {"damagedManifest", damage_manifest, "Corruption: ", ""},
    {"missingTable", [](const fs::path& w) { fs::remove(w / "db" / "000012.ldb"); }, "Corruption: 1 missing files",
     "db/000012.ldb"},
    {"lockHeld", [](const fs::path&) {}, "IO error: lock ", "", true, false, hold_database},
    {"fullDisk", [](const fs::path&) {}, "No space left on device", "", true, false, fill_database_disk},
};

// Every entry of a folder with its bytes; what is no regular file by its type alone.
std::vector<std::pair<std::string, Bytes>> world_entries(const fs::path& folder) {
    std::vector<std::pair<std::string, Bytes>> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        if (entry.is_regular_file()) {
            entries.emplace_back(name, testkit::read_file_bytes(entry.path()));
        } else {
            entries.emplace_back(name, Bytes{static_cast<std::uint8_t>(entry.status().type())});
        }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::set<std::string> entry_names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The keys of a world folder's database as the independent table and log
// reader of world_blocks.py reads them, in hex.
std::set<std::string> independent_keys(const fs::path& world) {
    const std::string script =
        "import sys; sys.path.insert(0, sys.argv[1]); from world_blocks import read_database; "
        "print('\\n'.join(k.hex() for k in read_database(sys.argv[2])))";
    std::string output;
    EXPECT_EQ(testkit::run_command("/usr/bin/python3 -c \"" + script + "\" '" +
                                       (testkit::source_dir() / "tests/world_pipeline").string() + "' '" +
                                       world.string() + "'",
                                   &output),
              0);
    std::set<std::string> keys;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) keys.insert(line);
    }
    return keys;
}

// A game world unpacked into "world" of the test's own folder, and the small
// schematic placed into it.
class UnpackedGameWorld : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path fixture = testkit::fixtures_dir() / "worlds" / "game-1.21.72-v9.mcworld";
        schem = testkit::fixtures_dir() / "schem" / "worldedit-v3-small.schem";
        KORVEL_REQUIRE_FIXTURE(fixture);
        KORVEL_REQUIRE_FIXTURE(schem);
        ctx = testkit::full_assets_context();
        ASSERT_NE(ctx, nullptr);
        world = temp / "world";
        fs::create_directories(world);
        ASSERT_EQ(testkit::run_command("unzip -q '" + fixture.string() + "' -d '" + world.string() + "'"), 0);
    }

    bool unpacked() const { return !IsSkipped() && !HasFailure(); }

    testkit::TempDir temp;
    kr_context* ctx = nullptr;
    fs::path schem;
    fs::path world;
};

class DamagedWorld : public UnpackedGameWorld, public ::testing::WithParamInterface<Damage> {
protected:
    void SetUp() override {
        UnpackedGameWorld::SetUp();
        if (!unpacked()) return;
        GetParam().apply(world);
        if (GetParam().hold != nullptr) {
            held = GetParam().hold(world);
            if (!held) GTEST_SKIP() << "cannot mount a small file system here";
        }
    }

    // Places the small schematic; checks the refusal, or success, and its message.
    void place_into(const fs::path& target) {
        const std::string path = GetParam().empty_world_path ? std::string() : target.string();
        const int placed = kr_to_world(ctx, schem.string().c_str(), path.c_str(), 0, 4, 0);
        const std::string error = kr_last_error(ctx);
        if (std::string(GetParam().message).empty()) {
            EXPECT_EQ(placed, 1) << error;
            return;
        }
        EXPECT_EQ(placed, 0);
        EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
        if (*GetParam().file != '\0') EXPECT_TRUE(error.ends_with("/" + std::string(GetParam().file))) << error;
    }

    // Released before the folder is removed.
    std::shared_ptr<void> held;
};

TEST_P(DamagedWorld, FolderIsRefusedOrPlacedIntoWithoutLoss) {
    const auto before = world_entries(world);
    const auto current_folder = entry_names(fs::current_path());
    const bool placed = std::string(GetParam().message).empty();
    const std::set<std::string> keys_before = placed ? independent_keys(world) : std::set<std::string>{};
    place_into(world);
    EXPECT_EQ(entry_names(fs::current_path()), current_folder) << "the current folder is no world";
    if (!placed) {
        EXPECT_EQ(world_entries(world), before);
        return;
    }
    const auto level_dat = std::find_if(before.begin(), before.end(), [](const auto& e) { return e.first == "level.dat"; });
    ASSERT_NE(level_dat, before.end());
    EXPECT_EQ(testkit::read_file_bytes(world / "level.dat"), level_dat->second);
    const std::set<std::string> keys_after = independent_keys(world);
    EXPECT_TRUE(std::includes(keys_after.begin(), keys_after.end(), keys_before.begin(), keys_before.end()))
        << "a record of the world was lost";
    EXPECT_GT(keys_after.size(), keys_before.size());
}

TEST_P(DamagedWorld, ArchiveIsRefusedOrPlacedIntoWithoutLoss) {
    if (GetParam().folder_only) GTEST_SKIP() << "no archive holds this";
    const fs::path archive = temp / "damaged.mcworld";
    ASSERT_EQ(testkit::run_command("cd '" + world.string() + "' && zip -q -r -X '" + archive.string() + "' ."), 0);
    const Bytes before = testkit::read_file_bytes(archive);
    const fs::path unpacked = temp / "after";
    place_into(archive);
    if (!std::string(GetParam().message).empty()) {
        EXPECT_EQ(testkit::read_file_bytes(archive), before);
        EXPECT_EQ(entry_names(temp.path()), (std::set<std::string>{"damaged.mcworld", "world"}))
            << "nothing left beside the archive";
        return;
    }
    fs::create_directories(unpacked);
    ASSERT_EQ(testkit::run_command("unzip -q '" + archive.string() + "' -d '" + unpacked.string() + "'"), 0);
    EXPECT_EQ(testkit::read_file_bytes(unpacked / "level.dat"), testkit::read_file_bytes(world / "level.dat"));
    const std::set<std::string> keys_before = independent_keys(world);
    const std::set<std::string> keys_after = independent_keys(unpacked);
    EXPECT_TRUE(std::includes(keys_after.begin(), keys_after.end(), keys_before.begin(), keys_before.end()))
        << "a record of the world was lost";
}

// A game world whose smaller table is crafted so that an index entry's key
// length wraps LevelDB's 32-bit bound check (it made LevelDB copy 4 GiB from
// past the block), as a folder and as an archive of it.
class CraftedTable : public UnpackedGameWorld {
protected:
    void SetUp() override {
        UnpackedGameWorld::SetUp();
        if (!unpacked()) return;
        craft_table(world);
        archive = temp / "crafted.mcworld";
        ASSERT_EQ(testkit::run_command("cd '" + world.string() + "' && zip -q -r -X '" + archive.string() + "' ."), 0);
    }

    fs::path archive;
};

// Read as a source, the world is refused with a message naming the world and
// the table, and nothing crashes.
TEST_F(CraftedTable, ReadingTheWorldIsRefusedNamingIt) {
    for (const fs::path& source : {world, archive}) {
        SCOPED_TRACE(source.string());
        EXPECT_EQ(kr_reader_open_ex(ctx, source.string().c_str(), 0, 0), nullptr);
        const std::string error = kr_last_error(ctx);
        EXPECT_EQ(error.rfind("枚举 MCWorld subchunk 边界失败: " + source.string() +
                                  ": Corruption: table block entry runs past its block: ",
                              0),
                  0u)
            << error;
        EXPECT_TRUE(error.ends_with("/db/000010.ldb")) << error;
    }
}

// Placed into, it is refused once the placement reads the table, naming the
// world and the table. The archive is left byte for byte as it was; the folder
// keeps its crafted table and level.dat, its replaced records written back.
TEST_F(CraftedTable, PlacingIntoTheWorldIsRefusedNamingIt) {
    const Bytes table = testkit::read_file_bytes(world / "db" / "000010.ldb");
    const Bytes level_dat = testkit::read_file_bytes(world / "level.dat");
    const Bytes packed = testkit::read_file_bytes(archive);
    for (const fs::path& target : {world, archive}) {
        SCOPED_TRACE(target.string());
        EXPECT_EQ(kr_to_world(ctx, schem.string().c_str(), target.string().c_str(), 0, 4, 0), 0);
        const std::string error = kr_last_error(ctx);
        EXPECT_NE(error.find("Corruption: table block entry runs past its block: "), std::string::npos) << error;
        EXPECT_TRUE(error.ends_with("/db/000010.ldb")) << error;
    }
    EXPECT_EQ(testkit::read_file_bytes(world / "db" / "000010.ldb"), table);
    EXPECT_EQ(testkit::read_file_bytes(world / "level.dat"), level_dat);
    EXPECT_EQ(testkit::read_file_bytes(archive), packed);
    EXPECT_EQ(entry_names(temp.path()), (std::set<std::string>{"crafted.mcworld", "world"}))
        << "nothing left beside the archive";
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedWorld, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvel::pipeline_test
