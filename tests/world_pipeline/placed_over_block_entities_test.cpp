// A placement over cells whose blocks had block entities: the cells it
// writes keep no entity of the blocks they held, whether or not the
// structure brings entities to that chunk, while the entities beside its box
// in the same chunk record stay byte for byte. A failed placement gives the
// chunk its record back. Worlds are read by independent readers
// (world_blocks.py, world_entities.py, world_records.py).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "api/call_options.hpp"
#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "api/world_placement.hpp"
#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"
#include "world/subchunk_merge.hpp"

namespace korvel::pipeline_test {
namespace {

namespace fs = std::filesystem;

// Block entities of the chest file once placed at the world's origin: a
// chest with 5 diamonds under where the stone goes, one with 1 beside it.
constexpr const char* kPlacedChests =
    "0 0 0 Chest 5\n"
    "3 0 3 Chest 1\n";

// Tests here start from a world holding two known chests, place something over it, then judge the
// result from the text the Python readers print. GoogleTest builds a new fixture object for each
// test, so two tests can both name their world "world" without meeting.
class PlacedOverBlockEntities : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = testkit::full_assets_context();
        ASSERT_NE(ctx, nullptr);
        // Comes after the null check, whose failure returns from SetUp; world_with_chests later
        // places this file through ctx.
        chests = make_file("chests.schem", "chests");
    }

    // A file of tests/schem_world/sponge_files.py.
    fs::path make_file(const std::string& name, const std::string& arguments) {
        const fs::path file = temp / name;
        const std::string script = (testkit::source_dir() / "tests/schem_world/sponge_files.py").string();
        // The arguments go in unquoted so that the shell splits them into words, while both paths
        // are quoted; the output path comes last. A failing script is reported here, yet the path
        // is still returned.
        EXPECT_EQ(testkit::run_command("/usr/bin/python3 '" + script + "' " + arguments + " '" + file.string() + "'"),
                  0);
        return file;
    }

    // Callers quote the paths inside arguments themselves. The printed text is the return value,
    // so tests compare it whole, final newline included.
    std::string run_script(const std::string& name, const std::string& arguments) {
        const std::string script = (testkit::source_dir() / "tests/world_pipeline" / name).string();
        std::string output;
        EXPECT_EQ(testkit::run_command("/usr/bin/python3 '" + script + "' " + arguments, &output), 0) << output;
        return output;
    }

    // One line for each block entity, its cell, id and item count, as in kPlacedChests; a world
    // without any gives an empty string.
    std::string entities(const fs::path& world) { return run_script("world_entities.py", "'" + world.string() + "'"); }

    std::string compare(const fs::path& before, const fs::path& after, const BlockBox& box) {
        std::string arguments = "'" + before.string() + "' '" + after.string() + "'";
        // Least corner first, then greatest, both inclusive: the box 0,0,0 to 1,0,1 covers 2 * 1 *
        // 2 = 4 cells, which is the inside_placed the cases expect.
        for (const int v : {box.min_x, box.min_y, box.min_z, box.max_x, box.max_y, box.max_z}) {
            arguments += " " + std::to_string(v);
        }
        return run_script("world_blocks.py", arguments);
    }

    // A new folder world holding the two chests, and a copy of it as it was.
    fs::path world_with_chests(const std::string& name) {
        const fs::path world = temp / name;
        EXPECT_EQ(kr_to_world(ctx, chests.string().c_str(), world.string().c_str(), 0, 0, 0), 1) << kr_last_error(ctx);
        // Checked before the copy is made, so a world that starts out wrong shows up here and not
        // as a puzzling difference after the second placement.
        EXPECT_EQ(entities(world), kPlacedChests);
        // The "-before" suffix is a contract with the tests, which build the same name to compare
        // against. The copy must be made now, while nothing else has been placed.
        EXPECT_EQ(testkit::run_command("cp -a '" + world.string() + "' '" + world.string() + "-before'"), 0);
        return world;
    }

    testkit::TempDir temp;
    kr_context* ctx = nullptr;
    fs::path chests;
};

TEST_F(PlacedOverBlockEntities, StoneOverAChestLeavesNoEntityAndKeepsTheOneBeside) {
    struct Case {
        const char* road;
        const char* file;
        const char* arguments;
        BlockBox box;
        const char* counts;
        const char* left;
    };
    // inside_placed is the box's volume, for example 2 * 20 * 2 = 80 for the tall file, whose y 0
    // to 19 crosses the subchunk border at 16. The chest at 3 0 3 counts as outside the small
    // boxes and must survive; a 16 by 16 layer covers both chests, so there no entity is left
    // anywhere.
    const Case cases[] = {
        {"Schem stream", "stone.schem", "stone 2 2 1 2", {0, 0, 0, 1, 0, 1},
         "outside_changed=0 inside_placed=4 entities_outside=1 entities_lost=0 entities_inside=0\n", "3 0 3 Chest 1\n"},
        {"Schem stream, version 3, two subchunks high", "tall.schem", "stone 3 2 20 2", {0, 0, 0, 1, 19, 1},
         "outside_changed=0 inside_placed=80 entities_outside=1 entities_lost=0 entities_inside=0\n", "3 0 3 Chest 1\n"},
        {"generic pipeline", "stone.schematic", "stone-schematic 2 1 2", {0, 0, 0, 1, 0, 1},
         "outside_changed=0 inside_placed=4 entities_outside=1 entities_lost=0 entities_inside=0\n", "3 0 3 Chest 1\n"},
        {"Schem stream over the whole chunk", "layer.schem", "stone 2 16 1 16", {0, 0, 0, 15, 0, 15},
         "outside_changed=0 inside_placed=256 entities_outside=0 entities_lost=0 entities_inside=0\n", ""},
        {"generic pipeline over the whole chunk", "layer.schematic", "stone-schematic 16 1 16", {0, 0, 0, 15, 0, 15},
         "outside_changed=0 inside_placed=256 entities_outside=0 entities_lost=0 entities_inside=0\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.road);
        const fs::path stone = make_file(c.file, c.arguments);
        // The world is named after the stone file, so the file names in the table must differ or
        // two cases would share one world.
        const fs::path world = world_with_chests(std::string("world-") + c.file);
        ASSERT_EQ(kr_to_world(ctx, stone.string().c_str(), world.string().c_str(), 0, 0, 0), 1) << kr_last_error(ctx);
        EXPECT_EQ(compare(world.string() + "-before", world, c.box), c.counts);
        EXPECT_EQ(entities(world), c.left);
    }
}

// Places the same file a second time at the same origin. Had the stored chests survived beside the
// new ones, the listing would show more than the two lines.
TEST_F(PlacedOverBlockEntities, PlacedEntityTakesTheCellOfTheStoredOne) {
    const fs::path world = world_with_chests("world");
    ASSERT_EQ(kr_to_world(ctx, chests.string().c_str(), world.string().c_str(), 0, 0, 0), 1) << kr_last_error(ctx);
    EXPECT_EQ(entities(world), kPlacedChests);
}

// Stone two chunks wide, one chunk a batch: the first batch has rewritten the
// chest's record when the host cancels on the second.
TEST_F(PlacedOverBlockEntities, FailedPlacementGivesTheRecordBack) {
    // 32 blocks along x at the origin fill chunks 0 and 1; both chests lie in chunk 0.
    const fs::path stone = make_file("wide.schematic", "stone-schematic 32 1 16");
    const fs::path world = world_with_chests("world");
    // A named string, because the request is given only a pointer to its characters and they must
    // outlive it.
    const std::string input = stone.string();
    PlacementRequest request{input.c_str(), "", 0, 0, 0, 0, 0, 0, 1, nullptr, nullptr};
    auto structure = open_structure(stone, ctx->registry, placement_open_options(request));
    ASSERT_TRUE(structure.ok) << structure.error;
    WorldWriteOptions options;
    options.limits.max_in_flight_chunks = 1;
    int chunks = 0;
    options.on_chunk = [&chunks] {
        // Throwing from the callback is how the host cancels. The exception does not reach the
        // test: it comes back as a failed result whose error carries this text.
        if (++chunks == 2) throw std::runtime_error("cancelled by the host");
    };
    Delvane::BoundBlockResolver bound(ctx->registry.dlv_resolver());
    const Result<void> placed = place_structure_in_world(*structure.value, world, SubChunkPos{0, 0, 0}, options);
    ASSERT_FALSE(placed.ok);
    EXPECT_NE(placed.error.find("cancelled by the host"), std::string::npos) << placed.error;
    // Exactly two calls: the first chunk got through, so there was something to undo, and no chunk
    // was reported after the throw.
    EXPECT_EQ(chunks, 2);
    EXPECT_EQ(entities(world), kPlacedChests);
    // Both worlds are read in one run, the untouched copy first. The output is cut after its first
    // newline and the halves must match, which also requires the second to end in a newline.
    const std::string both = run_script("world_records.py", "'" + world.string() + "-before' '" + world.string() + "'");
    const std::size_t line = both.find('\n');
    ASSERT_NE(line, std::string::npos) << both;
    EXPECT_EQ(both.substr(0, line + 1), both.substr(line + 1));
}

// The payloads come unsorted and with their columns interleaved; the result has one entry per
// column, chunk (0, 0) ahead of (1, 2) although (1, 2) came first.
TEST(WrittenColumns, EachColumnOnceWithTheSubchunksWrittenIntoIt) {
    const std::vector<EncodedSubChunkData> payloads{{1, -4, 2, {}}, {0, 19, 0, {}}, {1, 0, 2, {}}, {0, 3, 0, {}}};
    const std::vector<WrittenColumn> columns = written_columns(payloads);
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].pos, (ChunkPos{0, 0}));
    // A subchunk's bit is its y index plus 4: 19 gives bit 23 and 3 gives bit 7. Indices -4 to 19
    // thus fit a 32-bit mask.
    EXPECT_EQ(columns[0].subchunks, (1u << 23) | (1u << 7));
    EXPECT_EQ(columns[1].pos, (ChunkPos{1, 2}));
    EXPECT_EQ(columns[1].subchunks, (1u << 0) | (1u << 4));
}

// A stored entity goes only when its cell is in the box and in a subchunk written.
TEST(WrittenColumns, EntitiesAtWrittenBoxCellsGo) {
    struct Case {
        BlockBox box;
        WrittenColumn column;
        BlockPos position;
        bool kept;
    };
    const BlockBox bottom{0, -64, 0, 15, -49, 15};
    const BlockBox whole_height{0, -64, 0, 7, 319, 7};
    // Chunk -1 spans blocks -16 to -1, so this box catches a division that rounds toward zero,
    // which would put block -1 in chunk 0.
    const BlockBox west{-16, 0, -16, -1, 15, -1};
    const WrittenColumn lowest{{0, 0}, 1u << 0};
    const WrittenColumn highest{{0, 0}, 1u << 23};
    const WrittenColumn west_column{{-1, -1}, 1u << 4};
    // Both conditions are tried alone. With only the highest subchunk written, y 303 is inside the
    // box but in subchunk 18, so its entity stays, while 304 is the first cell of subchunk 19 and
    // goes. At x 8 the subchunk is written but the box ends at 7, so that entity stays too.
    const Case cases[] = {
        {bottom, lowest, {0, -64, 0}, false},
        {bottom, lowest, {15, -49, 15}, false},
        {bottom, lowest, {0, -48, 0}, true},
        {bottom, lowest, {16, -64, 0}, true},
        {whole_height, highest, {3, 319, 3}, false},
        {whole_height, highest, {3, 304, 3}, false},
        {whole_height, highest, {3, 303, 3}, true},
        {whole_height, highest, {8, 319, 3}, true},
        {whole_height, highest, {3, -64, 3}, true},
        {west, west_column, {-1, 0, -1}, false},
        {west, west_column, {-16, 15, -16}, false},
        {west, west_column, {-17, 0, -1}, true},
        {west, west_column, {-1, -1, -1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.position.x) + "," + std::to_string(c.position.y) + "," +
                     std::to_string(c.position.z));
        // One entity goes in per case, so the size of the result alone tells whether it was kept.
        const std::vector<BlockEntity> kept = entities_not_replaced(c.box, c.column, {BlockEntity{c.position, {1}}});
        EXPECT_EQ(kept.size(), c.kept ? 1u : 0u);
    }
}

// Cells are matched by position alone: the placed entities carry no bytes and still displace the
// stored ones. The stored bytes 1 to 4 serve as labels, and the survivors 2 and 4 keep their
// order; 4 differs from a placed cell only in the sign of x.
TEST(WrittenColumns, PlacedEntitiesTakeTheCellsOfStoredOnes) {
    const std::vector<BlockEntity> placed{{{1, 2, 3}, {}}, {{-4, 5, 6}, {}}};
    const std::vector<BlockEntity> stored{{{1, 2, 3}, {1}}, {{1, 2, 4}, {2}}, {{-4, 5, 6}, {3}}, {{4, 5, 6}, {4}}};
    const std::vector<BlockEntity> kept = entities_beside(placed, stored);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].nbt, std::vector<std::uint8_t>{2});
    EXPECT_EQ(kept[1].nbt, std::vector<std::uint8_t>{4});
}

// Of entities with bytes at one cell the last stands; entities without bytes
// are no entity and supersede none.
TEST(WrittenColumns, TheLastEntityAtACellSupersedesTheEarlierOnes) {
    struct Case {
        const char* name;
        std::vector<BlockEntity> entities;
        std::vector<bool> superseded;
    };
    const BlockPos a{1, 2, 3};
    const BlockPos b{-1, 2, 3};
    // The flags run parallel to the entities. With a, b, a, a the entries 0 and 2 give way to
    // entry 3, and b is untouched. In the last case neither is flagged, so a false flag does not
    // mean that the entity has bytes.
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"distinct cells", {{a, {1}}, {b, {2}}}, {false, false}},
        {"two at a cell", {{a, {1}}, {a, {2}}}, {true, false}},
        {"three at a cell around another", {{a, {1}}, {b, {2}}, {a, {3}}, {a, {4}}}, {true, false, true, false}},
        {"a later one without bytes", {{a, {1}}, {a, {}}}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(superseded_at_their_cells(c.entities), c.superseded);
    }
}

}  // namespace
}  // namespace korvel::pipeline_test
