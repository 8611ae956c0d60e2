// Java-style texts with waterlogged=true inside Bedrock formats: every reader
// family that names blocks by text puts the block in the first layer and still
// water in the second, and the MCStructure output keeps both; so does every
// road of a BDX file into a world, with later blocks taking the water away.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "community/community_support.hpp"
#include "core/format_ids.hpp"
#include "formats/bdx/bdx_structure.hpp"
#include "formats/bdx/bdx_world_stream.hpp"
#include "formats/bdx/kbdx_structure.hpp"
#include "formats/command_streams/ibimport_structure.hpp"
#include "formats/command_streams/tibi_key.hpp"
#include "formats/command_streams/tibi_reader.hpp"
#include "formats/community/mianyang_structure.hpp"
#include "formats/community/msgpack_structure.hpp"
#include "formats/community/runaway_structure.hpp"
#include "formats/community/timebuilder_structure.hpp"
#include "formats/fuhong_gangban/fuhong_structure.hpp"
#include "formats/fuhong_gangban/gangban_structure.hpp"
#include "formats/mcfunction/mcfunction_structure.hpp"
#include "formats/nbt_structures/mcstructure_structure.hpp"
#include "formats/nbt_structures/mcstructure_writer.hpp"
#include "support/structure_checks.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/subchunk_merge.hpp"
#include "world/world_pipeline.hpp"
#include "world_storage/block_resolver.hpp"

namespace korvel {
namespace {

using namespace community_test;

// Both texts lead to kOakStairs in the small registry, so the first layer cannot tell them apart;
// only the water in the second layer shows which one was read.
constexpr const char* kWetText = "minecraft:oak_stairs[waterlogged=true]";
constexpr const char* kDryText = "minecraft:oak_stairs[waterlogged=false]";

using MakeReader = std::function<std::unique_ptr<IStructure>(RuntimeRegistry&)>;

// The maker is called anew for each run and gives a reader that has read nothing yet.
struct ReaderCase {
    const char* file;  // written by waterlogged_texts.py
    MakeReader make;
};

// Builds a maker for one reader type. The registry is the first constructor argument and the
// extras, such as a format id, follow it.
template <typename Reader, typename... Extra>
MakeReader reader_of(Extra... extra) {
    // The extras are captured by copy, because the returned function outlives this call. The
    // registry is only passed through by reference and has to outlive the reader made from it.
    return [=](RuntimeRegistry& registry) { return std::make_unique<Reader>(registry, extra...); };
}

// One row per file, not per reader: McFunctionStructure appears twice, once for single blocks and
// once for a fill.
std::vector<ReaderCase> reader_cases() {
    return {
        {"runaway.json", reader_of<RunAwayStructure>()},
        {"fuhong_v1.json", reader_of<FuHongStructure>(kFuHongV1Id)},
        {"timebuilder.json", reader_of<TimeBuilderStructure>()},
        {"gangban_v1.json", reader_of<GangBanStructure>(kGangBanV1Id)},
        {"mianyang_v1.json", reader_of<MianYangStructure>(kMianYangV1Id)},
        {"setblocks.mcfunction", reader_of<McFunctionStructure>()},
        {"fill.mcfunction", reader_of<McFunctionStructure>()},
        {"blocks.kbdx", reader_of<KbdxStructure>()},
        {"blocks.bds", reader_of<MsgpackStructure>(kBdsId)},
        {"setblocks.ibi", reader_of<IbImportStructure>()},
        {"blocks.tibi", reader_of<TibiReader>()},
        {"blocks.bdx", reader_of<BdxStructure>()},
    };
}

// run_script does not quote its arguments, so each one is put in single quotes here; otherwise the
// shell could take the square brackets of the texts for a pattern. A failed script is recorded but
// does not stop the test, whose reads then fail on their own.
void write_files(const testkit::TempDir& dir) {
    run_script("waterlogged_texts.py", "'" + dir.path().string() + "' '" + kWetText + "' '" + kDryText + "' '" +
                                           std::string(kTibiKeyText) + "'");
}

// The wet stairs at (0, 0, 0) stand in still water; the dry ones at (1, 0, 0)
// do not, and the water counts as no block of its own.
void expect_wet_and_dry_stairs(const IStructure& structure) {
    EXPECT_EQ(structure.count_non_air_blocks().value, 2u);
    EXPECT_EQ(structure_blocks(structure, kAir),
              (std::map<Position, std::uint32_t>{{{0, 0, 0}, kOakStairs}, {{1, 0, 0}, kOakStairs}}));
    // The whole second layer is compared, so water beside the dry stairs fails too. This listing
    // is not moved by the offset as the one above is, so both agree only for a structure at offset
    // 0.
    EXPECT_EQ(testkit::structure_chunk_blocks(structure, kAir, 1),
              (std::map<testkit::BlockPosition, std::uint32_t>{{{0, 0, 0}, kStillWater}}));
}

// For each format the cells are checked twice: in the reader that took them from the text, and in
// an MCStructure file written from that reader and read back. If the first check holds and the
// second does not, the water was lost in the output or on its way back in.
TEST(JavaWaterloggedTexts, StandInStillWaterInEveryBedrockReaderFamily) {
    const std::unique_ptr<RuntimeRegistry> registry = make_small_registry();
    const testkit::TempDir dir;
    write_files(dir);
    for (const ReaderCase& c : reader_cases()) {
        SCOPED_TRACE(c.file);
        const std::unique_ptr<IStructure> structure = c.make(*registry);
        const Result<void> read = structure->read(dir / c.file);
        // An assertion in this loop ends the whole test, so the formats after a failed one are not
        // tried.
        ASSERT_TRUE(read.ok) << read.error;
        expect_wet_and_dry_stairs(*structure);
        const auto output = dir / "out.mcstructure";
        const Result<void> written = write_mcstructure(*structure, *registry, output, ConversionOptions{});
        ASSERT_TRUE(written.ok) << written.error;
        McStructure converted(*registry);
        ASSERT_TRUE(converted.read(output).ok);
        expect_wet_and_dry_stairs(converted);
    }
}

// A road of world.bdx into a world: the BDX stream (with a budget of two
// chunks it sends the first chunk away and reloads it, from the cold cache or,
// without one, from the database), or the generic pipeline over the
// placement spool or over a replay per request.
struct WorldRoad {
    const char* name;
    bool stream;
    std::uint64_t budget = 0;  // 0: the default
    // A null pointer goes with reloads that hit the cold cache, and "0" with reloads that never
    // do.
    const char* cold_cache_mb = nullptr;
    bool spool = true;
};

using Cells = std::map<testkit::BlockPosition, std::uint32_t>;

// Stairs and second-layer water of the world's columns 0 to 2 along x.
std::pair<Cells, Cells> world_cells(const std::filesystem::path& folder) {
    // Opening the folder again reads what was stored, not what the writing adapter still holds in
    // memory.
    auto world = BedrockWorldAdapter::open(folder, WorldOpenOptions{});
    EXPECT_TRUE(world.ok) << world.error;
    std::pair<Cells, Cells> cells;
    // Only chunks with z 0 are visited, which covers the expected cells; their z runs from 0 to 5.
    for (std::int32_t cx = 0; cx < 3; ++cx) {
        const Result<ChunkData> column = world.value.load_chunk({cx, 0});
        // These checks cannot be assertions, because an assertion needs a function that returns
        // nothing.
        EXPECT_TRUE(column.ok) << column.error;
        for (const auto& [key, blocks] : column.value.subchunks) {
            for (std::uint32_t x = 0; x < 16; ++x) {
                for (std::uint32_t y = 0; y < 16; ++y) {
                    for (std::uint32_t z = 0; z < 16; ++z) {
                        // Chunk and sub-chunk keys count in steps of 16, so local (0, 0, 1) in
                        // column 2 and sub-chunk 0 becomes (32, 0, 1).
                        const testkit::BlockPosition at{16 * cx + static_cast<std::int32_t>(x),
                                                        16 * key + static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)};
                        const std::uint32_t index = frame_layer_index(x, y, z);
                        if (blocks.layers[0][index] != kAir) cells.first[at] = blocks.layers[0][index];
                        if (blocks.layers[1][index] != kAir) cells.second[at] = blocks.layers[1][index];
                    }
                }
            }
        }
    }
    // The world was opened only to be read, so it is discarded instead of committed.
    EXPECT_TRUE(world.value.discard().ok);
    return cells;
}

// Sends the same BDX file down each road into a world of its own and expects the same two maps of
// cells at the end, however the chunks were cached or replayed on the way.
TEST(JavaWaterloggedTexts, BdxRoadsIntoAWorldKeepTheWaterOfMarkedCellsOnly) {
    // The states carry the library's default version here and not 0, since they are stored in a
    // real world and resolved again on loading.
    const std::unique_ptr<RuntimeRegistry> registry = make_small_registry(Delvane::defaultBlockStateVersion);
    registry->install_as_dlv_resolver();
    // The resolver is bound only after the registry has been installed as its source, and it stays
    // bound until the test ends, covering the writes as well as world_cells.
    const Delvane::BoundBlockResolver bound(registry->dlv_resolver());
    const testkit::TempDir dir;
    write_files(dir);
    // The cells lie at x 0 to 32 and so in three chunks, one more than this budget holds.
    constexpr std::uint64_t kTwoChunkBudget = 8 * 1024 * 1024;
    const WorldRoad roads[] = {
        {"stream", true},
        {"stream, cold cache reloads", true, kTwoChunkBudget},
        {"stream, database reloads", true, kTwoChunkBudget, "0"},
        {"generic over the spool", false},
        {"generic over replays", false, 0, nullptr, false},
    };
    // Nine stairs but only four cells of water: the other five cells were either never marked or
    // lost their water to a later block.
    const Cells stairs = {{{0, 0, 0}, kOakStairs}, {{0, 0, 1}, kOakStairs}, {{0, 0, 2}, kOakStairs},
                          {{0, 0, 3}, kOakStairs}, {{0, 0, 4}, kOakStairs}, {{0, 0, 5}, kOakStairs},
                          {{16, 0, 0}, kOakStairs}, {{32, 0, 0}, kOakStairs}, {{32, 0, 1}, kOakStairs}};
    const Cells water = {{{0, 0, 1}, kStillWater}, {{0, 0, 5}, kStillWater}, {{32, 0, 0}, kStillWater},
                         {{32, 0, 1}, kStillWater}};
    int worlds = 0;
    for (const WorldRoad& road : roads) {
        SCOPED_TRACE(road.name);
        BdxStructure structure(*registry);
        // The spool options are set before the read, so they already hold when the file is taken
        // in.
        structure.set_spool_options(road.spool, dir / "spool", 0);
        ASSERT_TRUE(structure.read(dir / "world.bdx").ok);
        if (!road.stream) {
            // The structure's own chunks, and its MCStructure output, hold the same cells.
            EXPECT_EQ(testkit::structure_chunk_blocks(structure, kAir), stairs);
            EXPECT_EQ(testkit::structure_chunk_blocks(structure, kAir, 1), water);
            const auto output = dir / "world.mcstructure";
            ASSERT_TRUE(write_mcstructure(structure, *registry, output, ConversionOptions{}).ok);
            McStructure converted(*registry);
            ASSERT_TRUE(converted.read(output).ok);
            EXPECT_EQ(testkit::structure_chunk_blocks(converted, kAir), stairs);
            EXPECT_EQ(testkit::structure_chunk_blocks(converted, kAir, 1), water);
        }
        // A new folder for each road keeps the blocks of an earlier world from hiding what a later
        // road failed to write.
        const std::filesystem::path folder = dir / ("world" + std::to_string(worlds++));
        auto adapter = BedrockWorldAdapter::open(folder, WorldOpenOptions{});
        ASSERT_TRUE(adapter.ok) << adapter.error;
        // The box starts at the same origin that both ways of writing below are given, and it is
        // set before either of them runs.
        adapter.value.placement_box = placement_box({0, 0, 0}, structure.size());
        WorldWriteOptions options;
        options.limits.soft_memory_budget = road.budget;
        // The setting has to be in place before the stream is built, and it ends with this pass of
        // the loop, so it does not leak into the next road.
        const testkit::ScopedEnv cold("KORVEL_BDX_COLD_CACHE_MB", road.cold_cache_mb);
        if (road.stream) {
            BdxWorldStream stream(structure, adapter.value, {0, 0, 0}, options);
            ASSERT_TRUE(stream.run().ok);
            if (road.budget != 0) {
                // Without a reload the small budget would have had no effect, and this road would
                // only repeat the first one.
                EXPECT_GT(stream.stream_counters().reloads, 0u);
                // Two yes-or-no values are compared: with a null setting there must be at least
                // one cold hit, and with "0" there must be none.
                EXPECT_EQ(stream.stream_counters().cold_hits > 0, road.cold_cache_mb == nullptr);
            }
        } else {
            ASSERT_TRUE(write_structure_to_world(structure, adapter.value, {0, 0, 0}, options).ok);
        }
        ASSERT_TRUE(adapter.value.commit().ok);
        const auto [placed, second] = world_cells(folder);
        // Whole maps are compared, so a block or water too many fails just as a missing one does.
        EXPECT_EQ(placed, stairs);
        EXPECT_EQ(second, water);
    }
}

}  // namespace
}  // namespace korvel
