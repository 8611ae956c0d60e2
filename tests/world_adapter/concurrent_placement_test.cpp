// Placements of several processes at once: in separate PID namespaces
// sharing one temporary folder, and two creating the same missing world.
// Every world written is opened again, by this library and by plyvel.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "adapter_test_support.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world_storage/replaced_records.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testkit::InstalledRegistry;
using testkit::plyvel_available;
using testkit::plyvel_subchunks;
using testkit::shell_quoted;

bool unpack(const fs::path& archive, const fs::path& folder) {
    return testkit::run_command("unzip -q -o " + shell_quoted(archive) + " -d " + shell_quoted(folder)) == 0;
}

int plyvel_archive_subchunks(const fs::path& archive, const fs::path& unpacked) {
    return unpack(archive, unpacked) ? plyvel_subchunks(unpacked) : -1;
}

// Whether plyvel finds the subchunk record at chunk x, z and subchunk 0. A
// lookup reads only the tables that may hold the key: the game's own
// tables are compressed in a way stock LevelDB does not read.
bool plyvel_finds_subchunk(const fs::path& world_folder, std::int32_t x, std::int32_t z) {
    const std::string script =
        "import plyvel, struct, sys; db = plyvel.DB(sys.argv[1] + '/db', create_if_missing=False); "
        "sys.exit(0 if db.get(struct.pack('<iiBb', " +
        std::to_string(x) + ", " + std::to_string(z) + ", 0x2F, 0)) else 1)";
    return testkit::run_command("/usr/bin/python3 -c \"" + script + "\" " + shell_quoted(world_folder)) == 0;
}

// The column a test writes at the chunk: one subchunk of stone.
ChunkData stone_column(InstalledRegistry& registry, std::uint32_t seed) {
    return testkit::make_column({0}, {registry.id_of("minecraft:stone")}, registry.air(), seed);
}

bool holds_column(const fs::path& world, const fs::path& temporary, ChunkPos pos) {
    auto opened = BedrockWorldAdapter::open(world, testkit::readonly_options(temporary));
    if (!opened.ok) return false;
    const Result<ChunkData> loaded = opened.value.load_chunk(pos);
    return loaded.ok && loaded.value.subchunks.size() == 1;
}

// A process in a PID namespace of its own cannot see this one; it sees its
// spool folder and records file in the shared temporary folder, named by a
// process id it does not know.
TEST(SharedTemporaryFolder, PlacementsInSeparatePidNamespacesBothSucceed) {
    if (testkit::run_command("unshare -p -f --mount-proc true 2>/dev/null") != 0) {
        GTEST_SKIP() << "unshare of a PID namespace is not allowed here";
    }
    const fs::path host = testkit::binary_dir() / "korvel";
    const fs::path game = testkit::fixtures_dir() / "worlds" / "game-1.21.72-v9.mcworld";
    const fs::path structure = testkit::fixtures_dir() / "mcstructure" / "barrel.mcstructure";
    KORVEL_REQUIRE_FIXTURE(game);
    KORVEL_REQUIRE_FIXTURE(structure);
    if (!fs::exists(host)) GTEST_SKIP() << "korvel host not built";
    if (!plyvel_available()) GTEST_SKIP() << "plyvel missing";
    InstalledRegistry registry;
    testkit::TempDir temp;
    const fs::path shared = temp / "tmp";
    fs::create_directories(shared);
    const fs::path archive = temp / "a.mcworld";
    fs::copy_file(game, archive);
    fs::permissions(archive, fs::perms(0644));

    // Placement A, running in this process: its spool folder, and a records
    // list long enough to be a file.
    auto placement = BedrockWorldAdapter::open(archive, testkit::writable_options(shared));
    ASSERT_TRUE(placement.ok) << placement.error;
    const fs::path spool = placement.value.spool_directory;
    Delvane::detail::ReplacedRecords records(shared, 0, "temporary_file_limit_bytes");
    const std::vector<std::uint8_t> key(60, 7);
    constexpr int kKeysPastOneFile = 20000;
    for (int i = 0; i < kKeysPastOneFile; ++i) ASSERT_EQ(records.keep(key), "");
    std::vector<fs::path> record_files;
    for (const auto& entry : fs::directory_iterator(shared)) {
        if (entry.path().extension() == ".records") record_files.push_back(entry.path());
    }
    ASSERT_EQ(record_files.size(), 1u);
    // What an ended run left is still swept from the other namespace.
    const std::string ended = testkit::ended_process_id();
    const fs::path dead_spool = shared / "KorvelNative" / (ended + "-11-0");
    fs::create_directories(dead_spool / "db");
    const fs::path dead_records = shared / ("korvel_replaced_" + ended + "-11-0.records");
    testkit::write_file_text(dead_records, "keys of a killed run");

    // Placement B, in another PID namespace with the same TMPDIR: into a new
    // archive (it sweeps the spool folders), into a new folder world and
    // into that world again (it sweeps the records files).
    const std::string place = shell_quoted(host) + " --assets " + shell_quoted(testkit::assets_dir()) + " place " +
                              shell_quoted(structure) + " ";
    const std::string script = place + shell_quoted(temp / "b.mcworld") + " && " + place +
                               shell_quoted(temp / "b") + " && " + place + shell_quoted(temp / "b") + " 1 0 1";
    const std::string command =
        "TMPDIR=" + shell_quoted(shared) + " unshare -p -f --mount-proc sh -c \"" + script + "\" 2>&1";
    std::string output;
    const int status = testkit::run_command(command, &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(fs::is_directory(spool)) << "A's spool";
    EXPECT_TRUE(fs::exists(record_files.front())) << "A's records";
    EXPECT_FALSE(fs::exists(dead_spool));
    EXPECT_FALSE(fs::exists(dead_records));

    ASSERT_TRUE(placement.value.save_chunk({40, 40}, stone_column(registry, 1)).ok);
    const Result<void> committed = placement.value.commit();
    ASSERT_TRUE(committed.ok) << committed.error;
    EXPECT_FALSE(fs::exists(spool));

    EXPECT_TRUE(holds_column(archive, shared, {40, 40}));
    ASSERT_TRUE(unpack(archive, temp / "a-unpacked"));
    EXPECT_TRUE(plyvel_finds_subchunk(temp / "a-unpacked", 40, 40));
    for (const fs::path& world : {temp / "b.mcworld", temp / "b"}) {
        auto reopened = BedrockWorldAdapter::open(world, testkit::readonly_options(shared));
        EXPECT_TRUE(reopened.ok) << world << ": " << reopened.error;
    }
    EXPECT_GT(plyvel_archive_subchunks(temp / "b.mcworld", temp / "b-unpacked"), 0);
    EXPECT_GT(plyvel_subchunks(temp / "b"), 0);
}

// The outcome a child process reports by its exit status.
enum ChildOutcome : int { placed = 0, refused = 1, failed_after_open = 2 };

ChildOutcome place_column(const fs::path& world, const fs::path& temporary, ChunkPos pos, const ChunkData& column) {
    auto opened = BedrockWorldAdapter::open(world, testkit::writable_options(temporary));
    if (!opened.ok) return refused;
    if (!opened.value.save_chunk(pos, column).ok) return failed_after_open;
    return opened.value.commit().ok ? placed : failed_after_open;
}

// Both processes start at once on a world none of them finds: one makes
// it, the other is refused or places after it; a world written stays.
TEST(WorldFolderCreation, TwoProcessesCreatingOneWorldLeaveTheOneWritten) {
    if (!plyvel_available()) GTEST_SKIP() << "plyvel missing";
    InstalledRegistry registry;
    testkit::TempDir temp;
    const ChunkData column = stone_column(registry, 2);
    constexpr int kRounds = 40;
    constexpr int kProcesses = 2;
    int rounds_both_placed = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path world = temp / ("round" + std::to_string(round)) / "world";
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> children;
        for (int child = 0; child < kProcesses; ++child) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(start[1]);
                char go = 0;
                // Returns when the parent closes its end: both start together.
                static_cast<void>(::read(start[0], &go, 1));
                ::_exit(place_column(world, temp.path(), {child, 0}, column));
            }
            children.push_back(pid);
        }
        ::close(start[0]);
        ::close(start[1]);
        std::vector<bool> placed_by(kProcesses, false);
        for (int child = 0; child < kProcesses; ++child) {
            int status = 0;
            ASSERT_EQ(waitpid(children[child], &status, 0), children[child]);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_NE(WEXITSTATUS(status), failed_after_open) << "child " << child;
            placed_by[child] = WEXITSTATUS(status) == placed;
        }
        int placed_count = 0;
        for (int child = 0; child < kProcesses; ++child) {
            if (!placed_by[child]) continue;
            ++placed_count;
            EXPECT_TRUE(holds_column(world, temp.path(), {child, 0})) << "child " << child;
        }
        ASSERT_GE(placed_count, 1) << "no world was left";
        if (placed_count == kProcesses) ++rounds_both_placed;
        EXPECT_EQ(plyvel_subchunks(world), placed_count);
    }
    RecordProperty("rounds_both_placed", rounds_both_placed);
}

// A world folder a placement is making is not another's to write into or
// to remove; a later placement that fails keeps the world it found.
TEST(WorldFolderCreation, WorldBeingMadeIsRefusedAndKeptByOthers) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    const fs::path world = temp / "new" / "world";
    auto maker = BedrockWorldAdapter::open(world, testkit::writable_options(temp.path()));
    ASSERT_TRUE(maker.ok) << maker.error;
    ASSERT_TRUE(maker.value.save_chunk({0, 0}, stone_column(registry, 3)).ok);

    auto second = BedrockWorldAdapter::open(world, testkit::writable_options(temp.path()));
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.error, "另一个放置正在写入该世界文件夹: " + world.string());
    EXPECT_TRUE(fs::is_directory(world / "db"));

    const Result<void> committed = maker.value.commit();
    ASSERT_TRUE(committed.ok) << committed.error;
    auto later = BedrockWorldAdapter::open(world, testkit::writable_options(temp.path()));
    ASSERT_TRUE(later.ok) << later.error;
    EXPECT_TRUE(later.value.created_folders.world.empty());
    ASSERT_TRUE(later.value.save_chunk({1, 0}, stone_column(registry, 4)).ok);
    later.value.failed = true;
    ASSERT_TRUE(later.value.commit().ok);
    EXPECT_TRUE(holds_column(world, temp.path(), {0, 0}));
    EXPECT_FALSE(holds_column(world, temp.path(), {1, 0}));
    if (plyvel_available()) EXPECT_EQ(plyvel_subchunks(world), 1);
}

}  // namespace
}  // namespace korvel
