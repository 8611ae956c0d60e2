// Placing into a world the game saved: inside the structure's box the
// structure wins; outside it every stored block and block entity stays, as an
// independent reader of both worlds (world_blocks.py) sees them. Placing into
// a new world writes what the plain road writes.
#include <gtest/gtest.h>

#include <string>

#include "api/call_options.hpp"
#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/readable_bounds.hpp"
#include "world/world_pipeline.hpp"

namespace korvel::pipeline_test {
namespace {

namespace fs = std::filesystem;

// A Sponge version 2 Schem of 4x4x4 gold blocks, written by Python's gzip.
void write_gold_cube(const fs::path& file) {
    const std::string script = R"(
import gzip, struct, sys
def tag(kind, name, payload):
    return bytes([kind]) + struct.pack('>H', len(name)) + name.encode() + payload
body = b''.join([
    tag(3, 'Version', struct.pack('>i', 2)), tag(3, 'DataVersion', struct.pack('>i', 3578)),
    tag(2, 'Width', struct.pack('>h', 4)), tag(2, 'Height', struct.pack('>h', 4)),
    tag(2, 'Length', struct.pack('>h', 4)), tag(3, 'PaletteMax', struct.pack('>i', 1)),
    tag(10, 'Palette', tag(3, 'minecraft:gold_block', struct.pack('>i', 0)) + b'\0'),
    tag(7, 'BlockData', struct.pack('>i', 64) + bytes(64))])
open(sys.argv[1], 'wb').write(gzip.compress(tag(10, 'Schematic', body + b'\0')))
)";
    const fs::path generator = file.parent_path() / "gold_cube.py";
    testkit::write_file_text(generator, script);
    ASSERT_EQ(testkit::run_command("/usr/bin/python3 '" + generator.string() + "' '" + file.string() + "'"), 0);
}

class PlacementKeepsWorld : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = testkit::fixtures_dir() / "worlds" / "game-1.21.72-v9.mcworld";
        KORVEL_REQUIRE_FIXTURE(fixture);
        ctx = testkit::full_assets_context();
        ASSERT_NE(ctx, nullptr);
        archive = temp / "target.mcworld";
        fs::copy_file(fixture, archive);
        // The fixtures are read-only; the user's copy is not.
        fs::permissions(archive, fs::perms(0644));
    }

    fs::path unzip(const fs::path& zipped, const std::string& name) {
        const fs::path folder = temp / name;
        fs::create_directories(folder);
        EXPECT_EQ(testkit::run_command("unzip -q '" + zipped.string() + "' -d '" + folder.string() + "'"), 0);
        return folder;
    }

    // world_blocks.py's counts of the placed archive against the fixture around the box.
    std::string compare(const BlockBox& box) {
        const std::string script = (testkit::source_dir() / "tests/world_pipeline/world_blocks.py").string();
        std::string command = "/usr/bin/python3 '" + script + "' '" + unzip(fixture, "before").string() + "' '" +
                              unzip(archive, "after").string() + "'";
        for (const int v : {box.min_x, box.min_y, box.min_z, box.max_x, box.max_y, box.max_z}) {
            command += " " + std::to_string(v);
        }
        std::string output;
        EXPECT_EQ(testkit::run_command(command, &output), 0) << output;
        return output;
    }

    fs::path fixture;
    fs::path archive;
    testkit::TempDir temp;
    kr_context* ctx = nullptr;
};

// Chunk (6, 1) stores terrain in subchunk -4 and 14 block entities east of
// the box (x 104 to 111), so the box covers part of stored subchunks and of
// a stored block-entity record.
constexpr int kChunkX = 6;
constexpr int kSubChunkY = -4;
constexpr int kChunkZ = 1;

TEST_F(PlacementKeepsWorld, SchemStreamKeepsEveryBlockOutsideTheBox) {
    const fs::path schem = temp / "gold.schem";
    write_gold_cube(schem);
    ASSERT_EQ(kr_to_world(ctx, schem.string().c_str(), archive.string().c_str(), kChunkX, kSubChunkY, kChunkZ), 1)
        << kr_last_error(ctx);
    EXPECT_EQ(compare(BlockBox{96, -64, 16, 99, -61, 19}),
              "outside_changed=0 inside_placed=64 entities_outside=120 entities_lost=0 entities_inside=0\n");
}

TEST_F(PlacementKeepsWorld, GenericPipelineKeepsBlocksAndBlockEntitiesOutsideTheBox) {
    const fs::path chests = testkit::fixtures_dir() / "mcstructure" / "structura-chests.mcstructure";
    KORVEL_REQUIRE_FIXTURE(chests);
    // Two chunks east, so the chests share chunk (6, 1)'s block-entity record.
    ASSERT_EQ(kr_to_world(ctx, chests.string().c_str(), archive.string().c_str(), kChunkX, kSubChunkY, kChunkZ),
              1)
        << kr_last_error(ctx);
    EXPECT_EQ(compare(BlockBox{96, -64, 16, 97, -64, 17}),
              "outside_changed=0 inside_placed=4 entities_outside=120 entities_lost=0 entities_inside=4\n");
}

// Outside the database the archive keeps every entry byte for byte (the
// empty pack folders too), every entry carries a valid date, the world's name
// stays, and the touched chunk's version record (41, newer than ours) stays.
TEST_F(PlacementKeepsWorld, ArchiveKeepsItsEntriesNameAndChunkVersions) {
    const fs::path schem = temp / "gold.schem";
    write_gold_cube(schem);
    ASSERT_EQ(kr_to_world(ctx, schem.string().c_str(), archive.string().c_str(), kChunkX, kSubChunkY, kChunkZ), 1)
        << kr_last_error(ctx);
    const std::string script = R"(
import os, struct, sys, zipfile, tempfile
sys.path.insert(0, sys.argv[5])
from world_blocks import read_database
before, after = zipfile.ZipFile(sys.argv[1]), zipfile.ZipFile(sys.argv[2])
names = set(after.namelist())
for entry in before.infolist():
    if entry.filename.startswith('db/') and entry.filename != 'db/':
        continue
    assert entry.filename in names, 'lost ' + entry.filename
    assert after.read(entry.filename) == before.read(entry.filename), 'changed ' + entry.filename
for entry in after.infolist():
    year, month, day = entry.date_time[:3]
    assert year >= 1980 and 1 <= month <= 12 and day >= 1, entry.filename + ' ' + str(entry.date_time)
folder = tempfile.mkdtemp()
after.extractall(folder)
print(read_database(folder).get(struct.pack('<ii', int(sys.argv[3]), int(sys.argv[4])) + b','))
)";
    testkit::write_file_text(temp / "entries.py", script);
    std::string output;
    EXPECT_EQ(testkit::run_command("/usr/bin/python3 '" + (temp / "entries.py").string() + "' '" + fixture.string() +
                                       "' '" + archive.string() + "' " + std::to_string(kChunkX) + " " +
                                       std::to_string(kChunkZ) + " '" +
                                       (testkit::source_dir() / "tests/world_pipeline").string() + "' 2>&1",
                                   &output),
              0)
        << output;
    EXPECT_EQ(output, "b')'\n");
}

// The digest of a world folder's database by plyvel.
std::string digest(const fs::path& folder) {
    const std::string script = (testkit::source_dir() / "tests/world_pipeline/world_digest.py").string();
    std::string output;
    EXPECT_EQ(testkit::run_command("/usr/bin/python3 '" + script + "' '" + folder.string() + "'", &output), 0);
    return output;
}

TEST_F(PlacementKeepsWorld, NewWorldHoldsWhatTheWholeSubchunkRoadWrites) {
    const fs::path schem = temp / "gold.schem";
    write_gold_cube(schem);
    const fs::path placed = temp / "placed";
    ASSERT_EQ(kr_to_world(ctx, schem.string().c_str(), placed.string().c_str(), 1, 0, 1), 1)
        << kr_last_error(ctx);

    // The same structure through an adapter that knows no placement box.
    Delvane::BoundBlockResolver bound(ctx->registry.dlv_resolver());
    const std::string input = schem.string();
    PlacementRequest request{input.c_str(), "", 1, 0, 1, 0, 0, 0, 1, nullptr, nullptr};
    auto structure = open_structure(schem, ctx->registry, placement_open_options(request));
    ASSERT_TRUE(structure.ok) << structure.error;
    const fs::path plain = temp / "plain";
    WorldOpenOptions options;
    auto adapter = BedrockWorldAdapter::open(plain, options);
    ASSERT_TRUE(adapter.ok) << adapter.error;
    ASSERT_TRUE(structure.value->write_to_world(adapter.value, SubChunkPos{1, 0, 1}, WorldWriteOptions{}).ok);
    ASSERT_TRUE(adapter.value.commit().ok);
    EXPECT_EQ(digest(placed), digest(plain));
}

TEST_F(PlacementKeepsWorld, PlacementTheWorldCouldNotReadBackIsRefusedBeforeOpening) {
    const fs::path schem = temp / "gold.schem";
    write_gold_cube(schem);
    const fs::path created = temp / "far.mcworld";
    EXPECT_EQ(kr_to_world(ctx, schem.string().c_str(), created.string().c_str(), 2147483647, 0, 0), 0);
    EXPECT_EQ(std::string(kr_last_error(ctx)), "目标区块超出世界可读范围: chunk=(2147483647,0)");
    EXPECT_FALSE(fs::exists(created));
}

TEST(ReadableBounds, ColumnsOfThePlacementMustAllBeReadable) {
    struct Case {
        SubChunkPos origin;
        Size size;
        std::string message;
    };
    const Case cases[] = {
        {{134217727, 0, -134217728}, {16, 16, 16}, ""},
        {{134217726, 0, 0}, {32, 1, 1}, ""},
        {{134217727, 0, 0}, {17, 1, 1}, "目标区块超出世界可读范围: chunk=(134217728,0)"},
        {{0, 0, -134217729}, {1, 1, 1}, "目标区块超出世界可读范围: chunk=(0,-134217729)"},
        {{-2147483647 - 1, 0, 5}, {1, 1, 1}, "目标区块超出世界可读范围: chunk=(-2147483648,5)"},
        {{2147483647, 0, 2147483647}, {1, 1, 1}, "目标区块超出世界可读范围: chunk=(2147483647,2147483647)"},
    };
    for (const Case& c : cases) {
        const Result<void> checked = check_placement_readable(c.origin, c.size);
        EXPECT_EQ(checked.ok, c.message.empty()) << c.message;
        EXPECT_EQ(checked.error, c.message);
    }
}

}  // namespace
}  // namespace korvel::pipeline_test
