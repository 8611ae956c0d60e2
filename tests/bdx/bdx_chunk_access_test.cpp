// Chunk access of BDX structures: the placement spool and the replay road
// against the reference interpreter, the spool's shard files against a
// python3 computation, its limits, failures and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "bdx/bdx_test_support.hpp"
#include "formats/bdx/bdx_structure.hpp"
#include "platform/entry_lock.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace bdx_test;
namespace fs = std::filesystem;

// Layer 0 of every subchunk, keyed by column and subchunk key: whole layers
// compare at once, where one map entry per cell made the test crawl.
using ChunkCells = std::map<std::tuple<int, int, int>, std::array<std::uint32_t, 4096>>;

// Copies only layer 0. A column without subchunks leaves no trace in the result, so comparing two
// results cannot tell an empty column from an absent one; tests that care check the number of
// chunks as well.
ChunkCells cells_of(const ChunkDataMap& chunks) {
    ChunkCells cells;
    for (const auto& [pos, chunk] : chunks) {
        for (const auto& [key, blocks] : chunk.subchunks) {
            auto& layer = cells[{pos.x, pos.z, key}];
            std::copy_n(blocks.layers[0].begin(), layer.size(), layer.begin());
        }
    }
    return cells;
}

// The columns of the structure's grid and one beyond it on each side.
std::vector<ChunkPos> grid_with_margin(const BdxStructure& structure) {
    const BlockPos offset = structure.offset();
    const Size base = structure.bounds_size();
    std::vector<ChunkPos> columns;
    // Floor division keeps negative offsets right. With offset -21 and width 18 the blocks span x
    // -21 to -4, which is columns -2 to -1, and the margin widens that to -3 to 0.
    const int x0 = static_cast<int>(floor_div16(offset.x)) - 1;
    // The sum is made in 64 bits so that a large offset plus the width cannot overflow int. The -1
    // gives the last block inside the box, not the first one past it.
    const int x1 = static_cast<int>(floor_div16(std::int64_t{offset.x} + base.x - 1)) + 1;
    const int z0 = static_cast<int>(floor_div16(offset.z)) - 1;
    const int z1 = static_cast<int>(floor_div16(std::int64_t{offset.z} + base.z - 1)) + 1;
    for (int x = x0; x <= x1; ++x) {
        for (int z = z0; z <= z1; ++z) columns.push_back({x, z});
    }
    return columns;
}

// What the chunks must hold: the reference's final blocks, shifted by offset - min.
ChunkCells expected_cells(const nlohmann::json& expected, BlockPos offset) {
    std::map<std::tuple<int, int, int>, std::array<std::uint32_t, 4096>> subchunks;
    // Subtracting the reference's minimum moves the lowest corner of the build to (0,0,0), so that
    // corner lands exactly on the offset.
    const auto& min = expected["min"];
    for (const auto& block : expected["blocks"]) {
        const int x = block[0].get<int>() - min[0].get<int>() + offset.x;
        const int y = block[1].get<int>() - min[1].get<int>() + offset.y;
        const int z = block[2].get<int>() - min[2].get<int>() + offset.z;
        // Subchunk keys count from the world floor, so structure height 0 lies in key -4. A block
        // at height 17 gets key -3 and local height 1.
        const int key = static_cast<int>(floor_div16(y - kWorldFloorOffset));
        auto [it, inserted] = subchunks.try_emplace({static_cast<int>(floor_div16(x)), static_cast<int>(floor_div16(z)), key});
        // Only a newly made layer is filled with air. Filling it again for a later block of the
        // same subchunk would wipe the blocks already set.
        if (inserted) it->second.fill(kAir);
        it->second[frame_layer_index(static_cast<std::uint32_t>(floor_mod16(x)),
                                     static_cast<std::uint32_t>(y - kWorldFloorOffset - 16 * key),
                                     static_cast<std::uint32_t>(floor_mod16(z)))] = block[3].get<std::uint32_t>();
    }
    ChunkCells cells;
    for (const auto& [key, layer] : subchunks) {
        // The reader returns no subchunk where only air is left, so all-air layers are dropped
        // here too; otherwise the maps would differ in their keys.
        if (std::all_of(layer.begin(), layer.end(), [](std::uint32_t id) { return id == kAir; })) continue;
        cells[{std::get<0>(key), std::get<1>(key), std::get<2>(key)}] = layer;
    }
    return cells;
}

// Finds spool folders by their name prefix. The temp folder may not exist yet, and iterating over
// a missing folder would throw, hence the early return.
std::vector<fs::path> spool_folders(const fs::path& temp) {
    std::vector<fs::path> found;
    if (!fs::exists(temp)) return found;
    for (const auto& entry : fs::directory_iterator(temp)) {
        if (entry.path().filename().string().rfind("korvel_bdx_", 0) == 0) found.push_back(entry.path());
    }
    return found;
}

// Gives each test its own registry and folder. Structures made by open() are built on the registry
// held here, so they must not outlive the fixture; as locals of the test body they are destroyed
// first.
class BdxChunkAccessTest : public ::testing::Test {
protected:
    std::unique_ptr<RuntimeRegistry> registry = make_bdx_registry();
    testkit::TempDir dir;
    // Only named here, not created. It is initialised from dir, so it has to be declared after it.
    fs::path temp = dir / "tmp";
    int files = 0;

    // The counter gives every stream its own file name, so one test can write several files.
    fs::path write(const BdxStream& stream) {
        const fs::path file = dir / ("f" + std::to_string(files++) + ".bdx");
        write_bdx(file, stream.bytes());
        return file;
    }

    // The spool options are set before the read. A failed read is recorded as a test failure, but
    // the structure is still returned, so the test body goes on. The default limit of 0 lets a
    // spool be built without hitting the size error.
    std::unique_ptr<BdxStructure> open(const fs::path& file, bool spool, std::uint64_t limit = 0) {
        auto structure = std::make_unique<BdxStructure>(*registry);
        structure->set_spool_options(spool, temp, limit);
        const Result<void> read = structure->read(file);
        EXPECT_TRUE(read.ok) << read.error;
        return structure;
    }
};

// Stone at (0,0,0), dirt at (17,1,0) and (0,0,40), then air over (0,0,0).
BdxStream three_columns() {
    auto s = BdxStream::with_header().u8(31).u8(117);
    s.u8(32).u16(0);                                      // stone at (0,0,0)
    // Command 28 moves x by the signed byte after it, 16 raises y by one, and 32 places the block
    // whose number follows.
    s.u8(28).u8(17).u8(16).u8(32).u16(1);                 // dirt at (17,1,0)
    // The step back travels as an unsigned byte, so -17 is written as 239. Command 17 then lowers
    // y by one.
    s.u8(28).u8(static_cast<std::uint8_t>(-17)).u8(17);  // back to (0,0,0)
    s.u8(30).u8(40).u8(32).u16(1);                        // dirt at (0,0,40)
    // This placement has to come last: it replaces the stone, so column (0,0) ends up with nothing
    // but air although two records name it.
    s.u8(30).u8(static_cast<std::uint8_t>(-40)).u8(32).u16(3);  // air at (0,0,0)
    return s.end();
}

TEST_F(BdxChunkAccessTest, SpoolAndReplayAgreeWithTheReferenceAlsoAfterAnOffset) {
    constexpr int kCases = 12;
    // The script writes one .bdx and one .json per seed into the test folder, here for seeds 100
    // to 111. The loop below relies on those names.
    ASSERT_EQ(testkit::run_command(python_command() + " '" + reference_script().string() + "' random 100 " +
                                   std::to_string(kCases) + " '" + dir.path().string() + "'"),
              0);
    const BlockPos offsets[] = {{0, 0, 0}, {-21, 7, 35}};
    for (int seed = 100; seed < 100 + kCases; ++seed) {
        SCOPED_TRACE(seed);
        const fs::path file = dir / (std::to_string(seed) + ".bdx");
        const auto expected = nlohmann::json::parse(testkit::read_file_bytes(dir / (std::to_string(seed) + ".json")));
        auto spooled = open(file, true);
        auto replayed = open(file, false);
        // Both structures are used again for the second offset, so anything kept from the first
        // one would show as wrong cells. The second offset is negative in x and no multiple of 16
        // on any axis, so blocks move across column and subchunk borders.
        for (const BlockPos& offset : offsets) {
            spooled->set_offset(offset);
            replayed->set_offset(offset);
            // The margin columns hold no blocks, yet each must come back as an entry. A block that
            // strayed into one would add a key the reference lacks.
            const std::vector<ChunkPos> columns = grid_with_margin(*spooled);
            const auto from_spool = spooled->get_chunks(columns);
            const auto from_replay = replayed->get_chunks(columns);
            ASSERT_TRUE(from_spool.ok) << from_spool.error;
            ASSERT_TRUE(from_replay.ok) << from_replay.error;
            EXPECT_EQ(from_spool.value.size(), columns.size());
            EXPECT_EQ(from_replay.value.size(), columns.size());
            const ChunkCells cells = expected_cells(expected, offset);
            EXPECT_EQ(cells_of(from_spool.value), cells);
            EXPECT_EQ(cells_of(from_replay.value), cells);
        }
        // With the spool disallowed, chunks come from replaying the file, and no spool may have
        // been built on the side.
        EXPECT_EQ(replayed->placement_spool_bytes(), 0u);
    }
    // The structures of each seed are destroyed at the end of its loop round, so their folders
    // must be gone by now. Both arms are void, which lets the check stand as one expression.
    spool_folders(temp).empty() ? void() : ADD_FAILURE() << "spool folder left behind";
}

TEST_F(BdxChunkAccessTest, ShardFilesHoldTheRecordsPythonComputes) {
    auto structure = open(write(three_columns()), true);
    // The offset puts the placements into different columns: x -3 falls in column -1 and x 14 in
    // column 0, while z 100 falls in column 6 and z 140 in column 8.
    structure->set_offset({-3, 0, 100});
    const std::vector<ChunkPos> none;
    // A request for no columns still builds the spool, which lets the test look at the files
    // before any column is read.
    ASSERT_TRUE(structure->get_chunks(none).ok);
    const auto folders = spool_folders(temp);
    ASSERT_EQ(folders.size(), 1u);
    // Four placements at 16 bytes each: three coordinates and a block id of 4 bytes. The air
    // written over the stone counts as a record of its own.
    EXPECT_EQ(structure->placement_spool_bytes(), 4u * 16u);
    // Held while ready, so a sweep of any other run leaves it.
    EXPECT_EQ(platform::try_lock_entry(folders.front()).outcome, platform::EntryLockOutcome::held_elsewhere);

    // Placements in report order at file positions (min is (0,0,0)), q = offset + p.
    const std::string script = R"PY(
import struct, sys
placements = [((0,0,0),5), ((17,1,0),6), ((0,0,40),6), ((0,0,0),0)]
off = (-3, 0, 100)
mask = (1 << 64) - 1
def shard(cx, cz):
    k = ((cx & 0xffffffff) << 32) | (cz & 0xffffffff)
    k = ((k ^ (k >> 30)) * 0xbf58476d1ce4e5b9) & mask
    k = ((k ^ (k >> 27)) * 0x94d049bb133111eb) & mask
    return (k ^ (k >> 31)) % 1024
files = {}
for p, rid in placements:
    q = tuple(off[a] + p[a] for a in range(3))
    n = shard(q[0] // 16, q[2] // 16)
    files[n] = files.get(n, b"") + struct.pack("<iiiI", q[0], q[1], q[2], rid)
for n in sorted(files):
    print("shard-%04d.bin %s" % (n, files[n].hex()))
)PY";
    const fs::path script_file = dir / "shards.py";
    // The stream is a temporary, closed at the end of this statement, so the script is fully on
    // disk before python3 runs it.
    std::ofstream(script_file) << script;
    std::string expected;
    ASSERT_EQ(testkit::run_command(python_command() + " '" + script_file.string() + "'", &expected), 0);

    std::string actual;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folders[0])) names.push_back(entry.path().filename().string());
    // Directory order is unspecified. Shard numbers are padded to four digits, so sorting by name
    // gives the same order as the script's sort by number.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const auto bytes = testkit::read_file_bytes(folders[0] / name);
        static constexpr char kDigits[] = "0123456789abcdef";
        actual += name + " ";
        // Writes each byte as two hex digits, high half first, as Python's hex() does. The inner
        // += returns the string itself, so the second digit is appended to it.
        for (const std::uint8_t b : bytes) (actual += kDigits[b >> 4]) += kDigits[b & 15];
        actual += "\n";
    }
    EXPECT_EQ(actual, expected);

    // The records hold positions with the offset already added, so a new offset makes them
    // useless: the folder goes at once and not at the next request.
    structure->set_offset({0, 0, 0});
    EXPECT_TRUE(spool_folders(temp).empty());
    EXPECT_EQ(structure->placement_spool_bytes(), 0u);
}

TEST_F(BdxChunkAccessTest, RequestsAnswerRequestedColumnsOnly) {
    auto structure = open(write(three_columns()), true);
    // Column (0,0) is asked for twice but gives one entry, so four requests make three chunks. The
    // dirt at z 40 lies in column (0,2), which is not asked for and must not appear.
    const ChunkPos asked[] = {{0, 0}, {0, 0}, {1, 0}, {5, 5}};
    const auto chunks = structure->get_chunks(asked);
    ASSERT_TRUE(chunks.ok) << chunks.error;
    ASSERT_EQ(chunks.value.size(), 3u);
    // Air over the only stone of (0,0): the column comes back without subchunks.
    EXPECT_TRUE(chunks.value.at({0, 0}).subchunks.empty());
    // A column far outside the structure is answered with an empty chunk, not with an error.
    EXPECT_TRUE(chunks.value.at({5, 5}).subchunks.empty());
    const ChunkData& east = chunks.value.at({1, 0});
    ASSERT_EQ(east.subchunks.size(), 1u);
    // The dirt at (17,1,0) is in column 1 at local x 1. Its height of 1 falls in the lowest
    // subchunk, key -4.
    const SubChunkBlocks& blocks = east.subchunks.at(-4);
    EXPECT_EQ(blocks.layers[0][frame_layer_index(1, 1, 0)], kDirt);
    EXPECT_EQ(blocks.layers[1][frame_layer_index(1, 1, 0)], kAir);
}

TEST_F(BdxChunkAccessTest, SpoolLimitsAndDisallowedSpool) {
    const fs::path file = write(three_columns());
    // A record takes 16 bytes, so under each of these limits the very first placement fails. It is
    // command #2 because command 31 with its argument comes before it.
    for (std::uint64_t limit = 1; limit <= 15; ++limit) {
        auto structure = open(file, true, limit);
        const ChunkPos column{0, 0};
        const auto chunks = structure->get_chunks(std::span(&column, 1));
        EXPECT_FALSE(chunks.ok);
        EXPECT_EQ(chunks.error, "BDX placement spool 构建失败: 解析 BDX 失败: command #2 decoded offset 7: "
                                "BDX placement spool 超过 temporary_file_limit_bytes");
    }
    // Room for exactly the four records, and one fewer.
    EXPECT_TRUE(open(file, true, 64)->get_chunks({}).ok);
    // With 63 bytes three records fit, 48 bytes in all, and the fourth fails. The limit applies to
    // the whole spool and not to a single shard: these records belong to more than one column.
    EXPECT_FALSE(open(file, true, 63)->get_chunks({}).ok);
    // A build that fails halfway must remove its folder as well.
    EXPECT_TRUE(spool_folders(temp).empty());

    auto no_spool = open(file, false);
    // Asking for the spool directly is refused when it is disallowed, whereas get_chunks on such a
    // structure answers by replaying the file.
    const auto refused = no_spool->ensure_placement_spool();
    EXPECT_EQ(refused.error, "BDX chunk random access 需要临时 placement spool，且 allow_temporary_spool=false");

    BdxStructure unread(*registry);
    // Nothing was read, so there is no source path to work from, and even an empty request fails.
    EXPECT_EQ(unread.get_chunks({}).error, "BDX 源文件路径为空");
}

TEST_F(BdxChunkAccessTest, FileWithoutPlacementsBuildsAnEmptySpool) {
    auto structure = open(write(BdxStream::with_header().u8(14).u8(14).end()), true);
    ASSERT_TRUE(structure->get_chunks({}).ok);
    EXPECT_EQ(structure->placement_spool_bytes(), 0u);
    const auto folders = spool_folders(temp);
    ASSERT_EQ(folders.size(), 1u);
    // Shard files come into being only with a record to hold; the folder alone marks the spool as
    // built.
    EXPECT_TRUE(fs::is_empty(folders[0]));
}

TEST_F(BdxChunkAccessTest, ACutShardNamesItsRecord) {
    // Three placements in column (0,0): stone, dirt, stone along x.
    auto s = BdxStream::with_header().u8(31).u8(117).u8(32).u16(0).u8(14).u8(32).u16(1).u8(14).u8(32).u16(0).end();
    auto structure = open(write(s), true);
    ASSERT_TRUE(structure->get_chunks({}).ok);
    // The blocks stand at x 0 to 2, so all three records share the shard of column (0,0), in
    // placement order.
    const fs::path shard = spool_folders(temp).at(0) / shard_file_name(placement_shard_index(0, 0));
    // Cuts the 48 bytes to 41: two whole records and 9 bytes of the third. Records are numbered
    // from 0, so the error names #2.
    fs::resize_file(shard, 16 * 2 + 9);
    const ChunkPos column{0, 0};
    const auto cut = structure->get_chunks(std::span(&column, 1));
    EXPECT_EQ(cut.error, "BDX placement shard 截断: " + shard.string() + " record #2");
    // The spool stays ready; the same request fails the same way.
    EXPECT_EQ(structure->get_chunks(std::span(&column, 1)).error, cut.error);
}

TEST_F(BdxChunkAccessTest, ConcurrentRequestsAndResets) {
    const fs::path file = write(three_columns());
    {
        auto structure = open(file, true);
        // Column (1,0) holds a single dirt block, so every correct answer has exactly one
        // subchunk, however often the spool is dropped and rebuilt between requests.
        const ChunkPos column{1, 0};
        std::atomic<int> wrong{0};
        std::atomic<bool> done{false};
        std::vector<std::thread> requesters;
        for (int t = 0; t < 4; ++t) {
            // The lambda captures locals by reference, so all threads must be joined before this
            // scope ends.
            requesters.emplace_back([&] {
                for (int i = 0; i < 20; ++i) {
                    const auto chunks = structure->get_chunks(std::span(&column, 1));
                    // Failures are counted in an atomic and checked once after the joins.
                    if (!chunks.ok || chunks.value.at(column).subchunks.size() != 1) ++wrong;
                }
            });
        }
        std::thread resetter([&] {
            while (!done) structure->reset_placement_spool();
        });
        for (auto& thread : requesters) thread.join();
        // Set only after all requesters have finished, so resets compete with them to the end. It
        // must come before the join below, or the resetter would never stop.
        done = true;
        resetter.join();
        EXPECT_EQ(wrong.load(), 0);
    }
    // The structure was destroyed with the inner scope, so a folder still here was left behind by
    // a reset or a build that lost track of it.
    for (const auto& left : spool_folders(temp)) {
        ADD_FAILURE() << "left: " << left << " files " << std::distance(fs::directory_iterator(left), fs::directory_iterator());
    }
}

}  // namespace
}  // namespace korvel
