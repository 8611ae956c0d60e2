// Files a user keeps in a world's db folder that only look like the
// database's stay there through placements that succeed and that fail, in
// folders and in archives. Every world is opened again, by this library and
// by plyvel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter_test_support.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testkit::InstalledRegistry;
using testkit::plyvel_available;
using testkit::plyvel_subchunks;
using testkit::shell_quoted;

// Places columns into worlds whose db folder also holds a user's own files, and checks that these
// survive commits, discards and the repacking of an archive. Most of the names borrow the MANIFEST
// prefix or a numbered .ldb or .log name from LevelDB without being a name it would use. Each test
// first lets a placement make the database, then adds the files and places again. The columns are
// counted through the adapter and through plyvel, so a database damaged on the way would be
// noticed too.
const std::vector<std::string> kUserFiles = {"MANIFEST-old", "MANIFEST-000001.bak", "MANIFEST-000006.bak",
                                             "000001.ldb.bak", "000002.log.txt", "notes.txt"};

// The text holds the file's own name, so a file replaced by another one is noticed, not only a
// missing one.
std::string user_text(const std::string& name) { return "the user's " + name; }

void put_user_files(const fs::path& db) {
    for (const std::string& name : kUserFiles) testkit::write_file_text(db / name, user_text(name));
}

void expect_user_files(const fs::path& db) {
    for (const std::string& name : kUserFiles) {
        // The assertion leaves only this helper: it avoids reading a file that is gone, and the
        // calling test goes on.
        ASSERT_TRUE(fs::exists(db / name)) << name;
        EXPECT_EQ(testkit::read_file_text(db / name), user_text(name));
    }
}

class UserDatabaseFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!plyvel_available()) GTEST_SKIP() << "plyvel missing";
    }

    // Opens the world, writes a column at the chunk and commits, or discards when `fail`.
    void place(const fs::path& world, ChunkPos pos, bool fail) {
        auto opened = BedrockWorldAdapter::open(world, testkit::writable_options(temp.path()));
        ASSERT_TRUE(opened.ok) << opened.error;
        const ChunkData column =
            testkit::make_column({0}, {registry.id_of("minecraft:stone")}, registry.air(), pos.x + 1);
        ASSERT_TRUE(opened.value.save_chunk(pos, column).ok);
        // Must be set before commit, which then drops the column. Commit reports success in both
        // cases, so the caller tells the outcome from what the world holds.
        opened.value.failed = fail;
        ASSERT_TRUE(opened.value.commit().ok);
    }

    // Columns the library finds at the chunks of x 0 to `count` - 1.
    int columns_read(const fs::path& world, int count) {
        auto opened = BedrockWorldAdapter::open(world, testkit::readonly_options(temp.path()));
        EXPECT_TRUE(opened.ok) << opened.error;
        // -1 can never equal an expected count, so a world that does not open fails the caller's
        // comparison as well.
        if (!opened.ok) return -1;
        int found = 0;
        for (int x = 0; x < count; ++x) {
            const Result<ChunkData> loaded = opened.value.load_chunk({x, 0});
            // A column counts only with exactly the one subchunk that `place` writes; a chunk with
            // nothing stored has none.
            if (loaded.ok && loaded.value.subchunks.size() == 1) ++found;
        }
        return found;
    }

    InstalledRegistry registry;
    testkit::TempDir temp;
};

TEST_F(UserDatabaseFiles, StayInAFolderWorldThroughSuccessAndFailure) {
    const fs::path world = temp / "world";
    place(world, {0, 0}, false);
    put_user_files(world / "db");
    place(world, {1, 0}, false);
    expect_user_files(world / "db");
    place(world, {2, 0}, true);
    expect_user_files(world / "db");
    // Three chunks are asked for, but the column at x 2 was discarded, which leaves those at 0 and
    // 1. With one subchunk per column, plyvel must count 2 as well.
    EXPECT_EQ(columns_read(world, 3), 2);
    EXPECT_EQ(plyvel_subchunks(world), 2);
    // Checked once more because two readers have opened the world since the last look.
    expect_user_files(world / "db");
}

TEST_F(UserDatabaseFiles, StayInAnArchiveThroughSuccessAndFailure) {
    const fs::path made = temp / "made";
    place(made, {0, 0}, false);
    put_user_files(made / "db");
    const fs::path archive = temp / "world.mcworld";
    // Zipped from inside the folder, so that db lies at the top of the archive.
    ASSERT_EQ(testkit::run_command("cd " + shell_quoted(made) + " && zip -qr " + shell_quoted(archive) + " ."), 0);

    place(archive, {1, 0}, false);
    const fs::path unpacked = temp / "unpacked";
    ASSERT_EQ(testkit::run_command("unzip -q " + shell_quoted(archive) + " -d " + shell_quoted(unpacked)), 0);
    expect_user_files(unpacked / "db");
    EXPECT_EQ(plyvel_subchunks(unpacked), 2);

    // A failed placement must leave the archive identical byte for byte, which covers the user's
    // files in it without unpacking it again.
    const std::vector<std::uint8_t> before = testkit::read_file_bytes(archive);
    place(archive, {2, 0}, true);
    EXPECT_EQ(testkit::read_file_bytes(archive), before);
    EXPECT_EQ(columns_read(archive, 3), 2);
}

}  // namespace
}  // namespace korvel
