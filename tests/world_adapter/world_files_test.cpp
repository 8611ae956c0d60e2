// What a placement leaves in a world folder when it fails, when the disk
// fills under it, and when its run is killed while the world is made: the
// folder as it was found, or the placement whole with a message that says so,
// and never a half-made world that the next placement refuses. Every world
// placed into is opened again, by this library and by plyvel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <thread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter_test_support.hpp"
#include "support/small_tmpfs.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testkit::InstalledRegistry;

constexpr std::uint64_t kBudgetWithLargeBuffer = 256ull * 1024 * 1024;

WorldOpenOptions options_in(const fs::path& temporary) {
    WorldOpenOptions options = testkit::writable_options(temporary);
    // A write buffer above LevelDB's default: close writes it out as a table.
    options.soft_memory_budget = kBudgetWithLargeBuffer;
    return options;
}

// Columns of many blocks at chunks (first .. first + count - 1, 0), two subchunks each.
std::vector<ChunkData> varied_columns(InstalledRegistry& registry, int count, std::uint32_t seed) {
    std::vector<std::uint32_t> ids;
    for (const char* name : {"minecraft:stone", "minecraft:dirt", "minecraft:glass", "minecraft:oak_planks",
                             "minecraft:sand", "minecraft:gravel", "minecraft:cobblestone", "minecraft:clay"}) {
        ids.push_back(registry.id_of(name));
    }
    std::vector<ChunkData> columns;
    for (int i = 0; i < count; ++i) columns.push_back(testkit::make_column({0, 1}, ids, registry.air(), seed + i));
    return columns;
}

Result<void> save_columns(BedrockWorldAdapter& adapter, const std::vector<ChunkData>& columns, int first_x) {
    std::vector<ChunkWrite> writes;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        writes.push_back({ChunkPos{first_x + static_cast<int>(i), 0}, &columns[i]});
    }
    return adapter.save_chunks(writes);
}

// A world folder this library made and committed, holding one column at chunk (0, 0).
void make_world(InstalledRegistry& registry, const fs::path& world, const fs::path& temporary) {
    auto opened = BedrockWorldAdapter::open(world, testkit::writable_options(temporary));
    ASSERT_TRUE(opened.ok) << opened.error;
    ASSERT_TRUE(save_columns(opened.value, varied_columns(registry, 1, 1), 0).ok);
    ASSERT_TRUE(opened.value.commit().ok);
}

// The stored subchunks of a world, opened read-only by this library.
std::vector<SubChunkPos> stored_subchunks(const fs::path& world, const fs::path& temporary) {
    auto opened = BedrockWorldAdapter::open(world, testkit::readonly_options(temporary));
    EXPECT_TRUE(opened.ok) << opened.error;
    if (!opened.ok) return {};
    auto listed = opened.value.world->listSubChunks();
    EXPECT_TRUE(listed.ok) << listed.error;
    return listed.ok ? listed.value : std::vector<SubChunkPos>{};
}

std::vector<SubChunkPos> subchunks_of_columns(int first_x, int count) {
    std::vector<SubChunkPos> positions;
    for (int x = first_x; x < first_x + count; ++x) {
        for (std::int8_t y : {0, 1}) positions.push_back({x, y, 0});
    }
    return positions;
}

// Fills the file system of the folder to its last byte while it lives.
class Filler {
public:
    explicit Filler(const fs::path& folder) : file_(folder / "filler") {
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::vector<char> block(4096, 'f');
        for (std::size_t size = block.size(); size > 0; size /= 2) {
            while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
            }
        }
        ::close(fd);
    }
    ~Filler() { fs::remove(file_); }
    Filler(const Filler&) = delete;
    Filler& operator=(const Filler&) = delete;

private:
    fs::path file_;
};

// What the placement's target is before it.
enum class Target { missing, empty_folder, world_on_a_small_disk };

// When the disk of the world fills during the placement.
enum class DiskFills { never, before_the_first_batch, between_the_batches, before_close };

struct WorldFileCase {
    const char* name;
    Target target;
    DiskFills fills;
    // What the message of the failed placement holds.
    std::vector<std::string> message;
    // What the world stores afterwards, once its disk has room again.
    std::vector<SubChunkPos> stored;
};

void PrintTo(const WorldFileCase& c, std::ostream* os) { *os << c.name; }

// Opens and writes two batches of three columns beside the stored one; the
// disk fills when the case says. A placement whose writes all succeed fails
// late, as a source found defective at its end does, unless the disk is to
// fail its close.
Result<void> run_placement(InstalledRegistry& registry, const fs::path& world, const fs::path& temporary,
                           DiskFills fills) {
    auto opened = BedrockWorldAdapter::open(world, options_in(temporary));
    if (!opened.ok) return forward_error<void>(opened);
    constexpr int kColumns = 3;
    std::optional<Filler> full;
    Result<void> written = make_ok();
    for (int batch = 0; batch < 2 && written.ok; ++batch) {
        if ((batch == 0 && fills == DiskFills::before_the_first_batch) ||
            (batch == 1 && fills == DiskFills::between_the_batches)) {
            full.emplace(world.parent_path());
        }
        written = save_columns(opened.value, varied_columns(registry, kColumns, 7 + 10 * batch), 1 + kColumns * batch);
    }
    if (fills == DiskFills::before_close) full.emplace(world.parent_path());
    if (!written.ok || fills == DiskFills::never) opened.value.failed = true;
    const Result<void> ended = opened.value.commit();
    if (!ended.ok) return ended;
    return written.ok ? make_error("placement failed") : written;
}

class WorldFiles : public ::testing::TestWithParam<WorldFileCase> {};

TEST_P(WorldFiles, FolderHoldsWhatThePlacementReports) {
    const WorldFileCase& c = GetParam();
    InstalledRegistry registry;
    testkit::TempDir temp;
    const fs::path folder = temp / "disk";
    fs::create_directories(folder);
    const fs::path world = folder / "world";
    std::unique_ptr<testkit::SmallTmpfs> disk;
    if (c.target == Target::world_on_a_small_disk) {
        disk = std::make_unique<testkit::SmallTmpfs>(folder, 4096);
        if (disk->path().empty()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
        make_world(registry, world, temp.path());
        if (HasFatalFailure()) return;
    }
    if (c.target == Target::empty_folder) fs::create_directories(world);
    const auto world_file = [&world](const char* name) {
        return fs::exists(world / name) ? testkit::read_file_bytes(world / name) : std::vector<std::uint8_t>{};
    };
    const auto level_dat = world_file("level.dat");
    const auto level_name = world_file("levelname.txt");

    const Result<void> placed = run_placement(registry, world, temp.path(), c.fills);
    EXPECT_FALSE(placed.ok);
    RecordProperty("message", placed.error);
    for (const std::string& part : c.message) EXPECT_NE(placed.error.find(part), std::string::npos) << placed.error;

    switch (c.target) {
        case Target::missing:
            EXPECT_FALSE(fs::exists(world));
            return;
        case Target::empty_folder:
            EXPECT_TRUE(fs::is_directory(world));
            EXPECT_TRUE(fs::is_empty(world));
            return;
        case Target::world_on_a_small_disk:
            break;
    }
    // Beside the database, the world's files stay byte for byte.
    EXPECT_EQ(world_file("level.dat"), level_dat);
    EXPECT_EQ(world_file("levelname.txt"), level_name);
    EXPECT_EQ(stored_subchunks(world, temp.path()), c.stored);
    if (testkit::plyvel_available()) EXPECT_EQ(testkit::plyvel_subchunks(world), static_cast<int>(c.stored.size()));
}

const WorldFileCase kWorldFileCases[] = {
    {"lateFailureIntoAMissingFolder", Target::missing, DiskFills::never, {"placement failed"}, {}},
    {"lateFailureIntoAnEmptyFolder", Target::empty_folder, DiskFills::never, {"placement failed"}, {}},
    {"fullDiskAtClose",
     Target::world_on_a_small_disk,
     DiskFills::before_close,
     {"No space left on device", "; 世界保存了本次放置写入的全部 24 条记录"},
     subchunks_of_columns(0, 7)},
    {"fullDiskAtTheFirstWrite",
     Target::world_on_a_small_disk,
     DiskFills::before_the_first_batch,
     {"No space left on device", "; 世界中没有本次放置写入的记录，4 条记录都是放置前的内容"},
     subchunks_of_columns(0, 1)},
    {"fullDiskMidPlacement",
     Target::world_on_a_small_disk,
     DiskFills::between_the_batches,
     {"No space left on device", "; 本次放置写入的 16 条记录中，世界保存了 12 条本次放置的内容、4 条放置前的内容"},
     subchunks_of_columns(0, 4)},
};

INSTANTIATE_TEST_SUITE_P(Cases, WorldFiles, ::testing::ValuesIn(kWorldFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A placement into the folder succeeds, and the world then holds its column
// (and only it) by this library, and by plyvel when asked, with no unfinished
// files left.
void expect_placement_succeeds(InstalledRegistry& registry, const fs::path& world, const fs::path& temporary,
                               bool by_plyvel = true) {
    {
        auto opened = BedrockWorldAdapter::open(world, testkit::writable_options(temporary));
        ASSERT_TRUE(opened.ok) << opened.error;
        ASSERT_TRUE(save_columns(opened.value, varied_columns(registry, 1, 3), 5).ok);
        const Result<void> committed = opened.value.commit();
        ASSERT_TRUE(committed.ok) << committed.error;
    }
    EXPECT_EQ(stored_subchunks(world, temporary), subchunks_of_columns(5, 1));
    if (by_plyvel && testkit::plyvel_available()) EXPECT_EQ(testkit::plyvel_subchunks(world), 2);
    for (const auto& entry : fs::directory_iterator(world)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".korvel_new-")) << entry.path();
    }
}

// Makes a new world at the path in a child process, which the parent kills
// the given time after it starts (never, when none is given). Whether it was killed.
bool make_world_in_child(const fs::path& world, const fs::path& temporary,
                         std::optional<std::chrono::microseconds> kill_after) {
    int started[2];
    if (pipe(started) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        ::close(started[0]);
        static_cast<void>(::write(started[1], "s", 1));
        auto opened = BedrockWorldAdapter::open(world, testkit::writable_options(temporary));
        ::_exit(opened.ok && opened.value.commit().ok ? 0 : 1);
    }
    ::close(started[1]);
    char go = 0;
    static_cast<void>(::read(started[0], &go, 1));
    ::close(started[0]);
    if (kill_after) {
        std::this_thread::sleep_for(*kill_after);
        ::kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status);
}

// What a killed run may have left while it made a new world: its unfinished
// folder inside the world folder, with a database half made, and level.dat
// (then levelname.txt) moved in before the database.
TEST(NewWorldCreation, WhatAKilledRunLeftIsMadeAgain) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    const std::string ended = testkit::ended_process_id();
    const fs::path half_database = temp / "half_database";
    const fs::path unfinished = half_database / (".korvel_new-" + ended + "-1-0");
    fs::create_directories(unfinished / "db");
    testkit::write_file_text(unfinished / "db" / "LOCK", "");
    testkit::write_file_text(unfinished / "db" / "MANIFEST-000001", "half");
    expect_placement_succeeds(registry, half_database, temp.path());

    // Killed after the first move, and after the second.
    const std::vector<std::vector<std::string>> moved_in = {{"level.dat"}, {"level.dat", "levelname.txt"}};
    for (std::size_t run = 0; run < moved_in.size(); ++run) {
        const std::string suffix = std::to_string(run);
        const fs::path model = temp / ("model" + suffix);
        const fs::path without_database = temp / ("without_database" + suffix);
        const fs::path unfinished_world = without_database / (".korvel_new-" + ended + "-2-" + suffix);
        make_world(registry, model, temp.path());
        fs::create_directories(unfinished_world);
        fs::rename(model / "db", unfinished_world / "db");
        for (const std::string& name : moved_in[run]) fs::rename(model / name, without_database / name);
        const auto level_dat = testkit::read_file_bytes(without_database / "level.dat");
        expect_placement_succeeds(registry, without_database, temp.path());
        EXPECT_EQ(testkit::read_file_bytes(without_database / "level.dat"), level_dat);
    }
}

// Runs killed at points spread over the making of a new world (as long as
// one run takes here), into a missing folder and into an empty one: the next
// placement into the path always succeeds.
TEST(NewWorldCreation, KillsWhileTheWorldIsMadeNeverBlockTheNextPlacement) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    constexpr int kRounds = 16;
    constexpr int kRoundsCheckedByPlyvel = 4;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_FALSE(make_world_in_child(temp / "whole" / "world", temp.path(), std::nullopt));
    const auto whole_run =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    int killed = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path world = temp / ("round" + std::to_string(round)) / "world";
        if (round % 2 == 1) fs::create_directories(world);
        if (make_world_in_child(world, temp.path(), whole_run * round / kRounds)) ++killed;
        expect_placement_succeeds(registry, world, temp.path(), round % (kRounds / kRoundsCheckedByPlyvel) == 0);
    }
    RecordProperty("rounds_killed", killed);
    RecordProperty("whole_run_us", static_cast<int>(whole_run.count()));
}

}  // namespace
}  // namespace korvel
