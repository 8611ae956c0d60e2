// Worlds saved by the game (tables with raw DEFLATE blocks): they open, list,
// load and decode, and rewrite through the world handle; what we write is
// stored uncompressed and reads back through the stock LevelDB library.
#include <gtest/gtest.h>

#include <leveldb/db.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "support/test_support.hpp"
#include "support/table_file.hpp"
#include "world_storage/native_bedrock_world.hpp"
#include "world_storage/world.hpp"
#include "world_test_support.hpp"

namespace {

using Delvane::SubChunkPayloadWrite;
using Delvane::World;
using korvel::testkit::TempDir;
using worlddb_test::Bytes;

// A saved world and the version number that the first byte of each of its sub-chunk payloads must
// hold.
struct GameWorldCase {
    const char* archive;
    std::uint8_t payloadVersion;
};

using PayloadMap = std::map<std::tuple<std::int32_t, std::int32_t, std::int32_t>, Bytes>;

// Uses EXPECT because GoogleTest's ASSERT macros can only return from void functions. The caller
// receives ownership of the handle, and the database stays open as long as that handle does.
World openGameWorld(const std::filesystem::path& folder) {
    auto opened = World::open(folder);
    EXPECT_TRUE(opened.ok) << opened.error;
    return std::move(opened.value);
}

// Collects the payloads under keys ordered x, z, y, so the height comes last; code that unpacks a
// key must follow that order. Positions outside heights -4 to 19 are left out, which makes two
// results comparable over the same range.
PayloadMap loadEveryPayload(const World& world) {
    PayloadMap payloads;
    const auto listed = world.listSubChunks();
    EXPECT_TRUE(listed.ok) << listed.error;
    for (const korvel::SubChunkPos& position : listed.value) {
        if (position.y < -4 || position.y > 19) continue;
        const auto payload = world.loadSubChunkPayload(position);
        EXPECT_TRUE(payload.ok && payload.value.has_value()) << payload.error;
        if (payload.value) payloads[{position.x, position.z, position.y}] = *payload.value;
    }
    return payloads;
}

// Writes full batches as they fill up and the remainder at the end: 130 payloads with a batch size
// of 64 go out as 64, 64 and 2. An empty map writes nothing.
void saveInBatches(World& world, const PayloadMap& payloads, std::size_t batchSize) {
    std::vector<SubChunkPayloadWrite> batch;
    auto flush = [&] {
        const auto saved = world.saveSubChunkPayloadsBatch(batch);
        ASSERT_TRUE(saved.ok) << saved.error;
        batch.clear();
    };
    for (const auto& [position, payload] : payloads) {
        // The key holds x, z, y while the write takes x, y, z, hence the swapped indexes 2 and 1.
        batch.push_back({std::get<0>(position), std::get<2>(position), std::get<1>(position), 0, payload});
        if (batch.size() == batchSize) flush();
    }
    if (!batch.empty()) flush();
}

// Rewrites every table of the closed world's database through LevelDB's compaction.
void compactDatabase(const std::filesystem::path& worldFolder) {
    // LevelDB locks an open database, so a world handle still open on this folder would make this
    // fail. Callers close theirs first.
    const auto native = Delvane::detail::NativeBedrockWorld::open(worldFolder);
    ASSERT_TRUE(native);
    // Null for both ends stands for the whole key range.
    native->db->CompactRange(nullptr, nullptr);
}

// Adds up the blocks of all tables by compression id. An id that no block uses gets no entry, so a
// map holding only key 0 means that every scanned block is stored uncompressed.
std::map<std::uint8_t, int> blockIdCounts(const std::filesystem::path& dbFolder) {
    std::map<std::uint8_t, int> counts;
    for (const std::string& table : worlddb_test::tableFiles(dbFolder)) {
        for (const auto& block : worlddb_test::scanTableBlocks(table)) ++counts[block.id];
    }
    return counts;
}

std::string hexLine(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        // Without the cast, a byte above 0x7F could be negative and index before the start of the
        // digits.
        text.push_back(digits[static_cast<std::uint8_t>(c) >> 4]);
        text.push_back(digits[static_cast<std::uint8_t>(c) & 15]);
    }
    return text;
}

void PrintTo(const GameWorldCase& c, std::ostream* os) { *os << c.archive; }

// Unpacks the archive into a temporary folder for each test, so a test can rewrite the world
// without affecting the next one.
class GameWorld : public ::testing::TestWithParam<GameWorldCase> {
protected:
    void SetUp() override {
        const auto archive = korvel::testkit::fixtures_dir() / "worlds" / GetParam().archive;
        KORVEL_REQUIRE_FIXTURE(archive);
        ASSERT_TRUE(worlddb_test::unpackWorld(archive, folder / "world"));
        worldFolder = folder / "world";
    }

    TempDir folder;
    std::filesystem::path worldFolder;
};

TEST_P(GameWorld, TablesUseRawDeflateBlocks) {
    const auto counts = blockIdCounts(worldFolder / "db");
    // Looks the id up before calling at(), which would throw if no block used it.
    EXPECT_GT(counts.count(4) ? counts.at(4) : 0, 0);
}

TEST_P(GameWorld, EverySubChunkListsLoadsAndDecodes) {
    World world = openGameWorld(worldFolder);
    const auto listed = world.listSubChunks();
    ASSERT_TRUE(listed.ok) << listed.error;
    ASSERT_FALSE(listed.value.empty());

    std::map<std::pair<std::int32_t, std::int32_t>, int> perColumn;
    for (const auto& position : listed.value) {
        // Counts only the heights that the range loads below ask for; sub-chunks outside them are
        // still loaded and checked one by one.
        if (position.y >= -4 && position.y <= 19) ++perColumn[{position.x, position.z}];
        const auto payload = world.loadSubChunkPayload(position);
        ASSERT_TRUE(payload.ok && payload.value.has_value()) << payload.error;
        EXPECT_EQ(payload.value->front(), GetParam().payloadVersion);
    }
    for (const auto& [column, count] : perColumn) {
        const korvel::ChunkPos chunk{column.first, column.second};
        const auto subChunks = world.loadSubChunks(chunk, -4, 19);
        ASSERT_TRUE(subChunks.ok) << subChunks.error;
        // Loading a column by range must find as many sub-chunks as the listing did, so a record
        // missed by either path shows up as a difference.
        EXPECT_EQ(static_cast<int>(subChunks.value.size()), count) << column.first << "," << column.second;
        const auto palettes = world.loadSubChunkPalettes(chunk, -4, 19);
        ASSERT_TRUE(palettes.ok) << palettes.error;
        ASSERT_EQ(static_cast<int>(palettes.value.size()), count);
        for (const auto& subChunk : palettes.value) {
            ASSERT_FALSE(subChunk.palette.empty());
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            for (const auto& state : subChunk.palette) EXPECT_EQ(state.name.rfind("minecraft:", 0), 0u) << state.name;
        }
    }
    EXPECT_TRUE(world.close().ok);
}

TEST_P(GameWorld, RewritesInPlaceAndCompactsToStoredBlocks) {
    PayloadMap original;
    {
        // The inner scope and the explicit close release the database before compactDatabase opens
        // it again.
        World world = openGameWorld(worldFolder);
        original = loadEveryPayload(world);
        ASSERT_FALSE(original.empty());
        // Writes the same payloads back under their own positions, so the world's contents should
        // not change; only their storage does.
        saveInBatches(world, original, 64);
        ASSERT_TRUE(world.close().ok);
    }
    compactDatabase(worldFolder);
    const auto counts = blockIdCounts(worldFolder / "db");
    ASSERT_FALSE(counts.empty());
    // A single id, which the next check requires to be 0, shows that no DEFLATE block of the game
    // survived the compaction.
    EXPECT_EQ(counts.size(), 1u);
    EXPECT_TRUE(counts.count(0));

    World reopened = openGameWorld(worldFolder);
    EXPECT_EQ(loadEveryPayload(reopened), original);
}

TEST_P(GameWorld, CopyIntoANewWorldReadsBackThroughStockLevelDb) {
    PayloadMap original;
    {
        World source = openGameWorld(worldFolder);
        original = loadEveryPayload(source);
    }
    const auto copyFolder = folder / "copy";
    {
        // Nothing has been unpacked at this path, so opening it has to create the world.
        World copy = openGameWorld(copyFolder);
        saveInBatches(copy, original, 100);
        ASSERT_TRUE(copy.close().ok);
    }
    compactDatabase(copyFolder);
    const auto counts = blockIdCounts(copyFolder / "db");
    EXPECT_EQ(counts.size(), 1u);
    EXPECT_TRUE(counts.count(0));

    // What we put: every payload and one version and finalised-state record per chunk.
    std::map<std::string, std::string> expected;
    for (const auto& [position, payload] : original) {
        const auto [x, z, y] = position;
        const auto subChunkKey = Delvane::detail::makeSubChunkKey(0, x, y, z);
        const auto versionKey = Delvane::detail::makeChunkKey(0, x, z, ",");
        const auto finalizedKey = Delvane::detail::makeChunkKey(0, x, z, "6");
        expected[std::string(subChunkKey.begin(), subChunkKey.end())] = std::string(payload.begin(), payload.end());
        expected[std::string(versionKey.begin(), versionKey.end())] = "\x28";
        // The explicit length keeps the three zero bytes; without it the string would end after
        // the first byte.
        expected[std::string(finalizedKey.begin(), finalizedKey.end())] = std::string("\x02\0\0\0", 4);
    }
    std::string expectedDump;
    for (const auto& [key, value] : expected) expectedDump += hexLine(key) + " " + hexLine(value) + "\n";

    const auto script = korvel::testkit::source_dir() / "tests" / "world_db" / "dump_leveldb.py";
    const auto dump = folder / "dump.txt";
    // Debian's interpreter carries python3-plyvel; another python3 on the PATH may not.
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // Only the comparison with the stock reader depends on this module. The block checks above
    // have already run when the test is skipped here.
    if (korvel::testkit::run_command(python + " -c 'import plyvel' 2>/dev/null") != 0) GTEST_SKIP() << "plyvel missing";
    ASSERT_EQ(korvel::testkit::run_command(python + " '" + script.string() + "' '" + (copyFolder / "db").string() +
                                           "' '" + dump.string() + "'"),
              0);
    const Bytes dumped = korvel::testkit::read_file_bytes(dump);
    // Compares inside EXPECT_TRUE so that a mismatch prints the short message and not both
    // complete dumps.
    EXPECT_TRUE(std::string(dumped.begin(), dumped.end()) == expectedDump) << "stock reader saw other records";
}

TEST_P(GameWorld, BlockEntityRecordsOfTheGameLoad) {
    World world = openGameWorld(worldFolder);
    const auto listed = world.listSubChunks();
    ASSERT_TRUE(listed.ok);
    // The listing names a column once for each of its sub-chunks; the set reduces this to one load
    // per column.
    std::set<std::pair<std::int32_t, std::int32_t>> columns;
    for (const auto& position : listed.value) columns.insert({position.x, position.z});
    int withBlockEntities = 0;
    for (const auto& [x, z] : columns) {
        const auto nbt = world.loadNbt({x, z});
        ASSERT_TRUE(nbt.ok);
        if (!nbt.value.empty()) {
            ++withBlockEntities;
            EXPECT_EQ(nbt.value.front(), 0x0A);  // a compound comes first
        }
    }
    // A column without block entities is acceptable, but the version 9 world must have at least
    // one column with them. Nothing is required of the version 8 world.
    if (GetParam().payloadVersion == 9) EXPECT_GT(withBlockEntities, 0);
}

// The name generator knows only versions 8 and 9. A further world would need a name of its own,
// since GoogleTest requires unique parameter names.
INSTANTIATE_TEST_SUITE_P(Fixtures, GameWorld,
                         ::testing::Values(GameWorldCase{"game-1.16.100-v8.mcworld", 8},
                                           GameWorldCase{"game-1.21.72-v9.mcworld", 9}),
                         [](const auto& info) { return info.param.payloadVersion == 8 ? "v8" : "v9"; });

}  // namespace
