// The BDX structure's own road into a world: the same world as the generic
// pipeline, reopened contents, small budgets with reloads, the world outside
// the box, range failures, progress counts, settings and the cold cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <map>

#include "bdx/bdx_test_support.hpp"
#include "formats/bdx/bdx_cold_cache.hpp"
#include "formats/bdx/bdx_structure.hpp"
#include "formats/bdx/bdx_world_stream.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/subchunk_merge.hpp"
#include "world/world_pipeline.hpp"
#include "nbt/nbt_tags.hpp"
#include "world_storage/block_entity_nbt.hpp"
#include "world_storage/block_resolver.hpp"
#include "world_storage/block_state_nbt.hpp"

namespace korvel {
namespace {

using namespace bdx_test;
namespace fs = std::filesystem;

using testkit::ScopedEnv;

// A box of width x height x depth blocks, every position placed once: each
// row along z is one run (stone, or dirt on odd rows, air at z 1 of every
// third row), with a chest on top of the first row and a single dirt block
// placed by itself at the far corner of the top layer.
BdxStream box_file(int width, int height, int depth) {
    // Constants get ids in the order they are added: 0 stone, 1 dirt, 2 the empty states text, 3
    // air. That is why place below takes 0, 1 or 3 as the name and 2 as the states.
    auto s = BdxStream::with_header().constant("minecraft:stone").constant("minecraft:dirt").constant("[]");
    s.constant("minecraft:air").u8(31).u8(117);
    int row = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, ++row) {
            const bool top_corner = y == height - 1 && x == width - 1;
            // The last row stops one cell short so that the lone dirt can fill it. After length
            // steps of z + 1 the cursor stands at z = depth - 1, which is where the single block
            // goes.
            const int length = top_corner ? depth - 1 : depth;
            for (int z = 0; z < length; ++z) {
                // Row 0 is stone with air at z 1, row 1 is all dirt, and row 3 is dirt with air at
                // z 1, since row keeps counting across layers instead of starting again with each
                // y.
                const std::uint16_t name = (row % 3 == 0 && z == 1) ? 3 : static_cast<std::uint16_t>(row % 2);
                s.place(name, 2).u8(18);
            }
            if (top_corner) s.u8(32).u16(1);  // dirt, alone
            // Takes back exactly the steps made along z, so the next row starts at z 0. In a full
            // row the cursor has been at z = depth, one past the last block, and that stop counts
            // towards the bounds.
            s.u8(24).u16(static_cast<std::uint16_t>(-length));
            s.u8(14);
        }
        // x has reached width here, so this returns to x 0 before going one layer up. Tests that
        // compare sizes therefore expect one more than the arguments on each axis.
        s.u8(20).u16(static_cast<std::uint16_t>(-width)).u8(16);
    }
    // The chest above (0, height - 1, 0)... inside the box: replace (0,0,0)'s block by a chest.
    s.u8(22).u16(static_cast<std::uint16_t>(-height)).u8(37).u16(2).u8(0);
    // The cursor was at y = height after the last layer and is back at the origin when the chest
    // is placed, so the chest overwrites the stone of row 0 at z 0. Its trailing zero byte leaves
    // it without contents.
    return s.end();
}

std::string digest(const fs::path& folder) {
    // The digest comes from a Python script run as its own process on the world folder, so two
    // worlds are compared by what is on disk and not by what the adapter would report.
    const std::string script = (testkit::source_dir() / "tests/world_pipeline/world_digest.py").string();
    std::string output;
    // EXPECT and not ASSERT, because ASSERT returns from the function without a value and this one
    // returns a string. After a failed run the caller still gets whatever output was captured.
    EXPECT_EQ(testkit::run_command(python_command() + " '" + script + "' '" + folder.string() + "'", &output), 0);
    return output;
}

// Records what a placement hands a target that is not the adapter.
class RecordingTarget final : public WorldTarget {
public:
    Result<void> save_chunk(ChunkPos pos, const ChunkData& data) override {
        // The chunk is copied, so the recording stays valid after the caller reuses or frees its
        // data. A second save of the same column replaces the first.
        chunks[{pos.x, pos.z}] = data;
        return make_ok();
    }
    Result<void> save_chunks(std::span<const ChunkWrite> writes) override {
        for (const ChunkWrite& write : writes) {
            chunks[{write.pos.x, write.pos.z}] = *write.data;
            // Columns without block entities get no entry in entity_records, so the size of that
            // map is the number of columns that received entities through batches.
            if (!write.block_entities.empty()) static_cast<void>(save_block_entities(write.pos, write.block_entities));
        }
        return make_ok();
    }
    Result<void> save_block_entities(ChunkPos pos, std::span<const BlockEntity> entities) override {
        auto& list = entity_records[{pos.x, pos.z}];
        // assign replaces the former list, so the map holds the last set handed over for a column
        // and not the sum of several calls.
        list.assign(entities.begin(), entities.end());
        return make_ok();
    }
    std::map<std::pair<int, int>, ChunkData> chunks;
    std::map<std::pair<int, int>, std::vector<BlockEntity>> entity_records;
};

std::unique_ptr<RuntimeRegistry> make_world_registry() {
    // The version the world library stores, so states read back resolve to the same ids.
    auto registry = make_bdx_registry(Delvane::defaultBlockStateVersion);
    // Must happen before the fixture binds the resolver, as the world library turns stored block
    // states into runtime ids through it, and the tests compare those ids with the registry's.
    registry->install_as_dlv_resolver();
    return registry;
}

class BdxWorldTest : public ::testing::Test {
protected:
    // Declared before bound, whose initialiser calls into it. Members are destroyed in reverse
    // order, so the binding ends before the registry it came from goes away.
    std::unique_ptr<RuntimeRegistry> registry = make_world_registry();
    Delvane::BoundBlockResolver bound{registry->dlv_resolver()};
    testkit::TempDir dir;
    // Numbers the files written by one test, starting at f0.bdx. GoogleTest builds a new fixture
    // for each test, so the count and the directory start afresh, and a test can reopen its first
    // file by name.
    int files = 0;

    fs::path write(const BdxStream& stream) {
        const fs::path file = dir / ("f" + std::to_string(files++) + ".bdx");
        write_bdx(file, stream.bytes());
        return file;
    }

    std::unique_ptr<BdxStructure> open(const fs::path& file, bool bounds_only = true) {
        auto structure = std::make_unique<BdxStructure>(*registry);
        // The mode has to be set before read. Tests that ask the structure for chunks or block
        // counts, or send it through the generic pipeline, pass false; the others need only its
        // bounds and the file itself.
        structure->set_bounds_only(bounds_only);
        structure->set_spool_options(true, dir / "tmp", 0);
        const Result<void> read = structure->read(file);
        // A failed read is recorded as a test failure, but the structure is still returned, since
        // this function cannot use ASSERT.
        EXPECT_TRUE(read.ok) << read.error;
        return structure;
    }

    BedrockWorldAdapter open_world(const fs::path& world) {
        WorldOpenOptions options;
        options.allow_temporary_spool = true;
        options.temporary_directory = dir / "tmp";
        auto adapter = BedrockWorldAdapter::open(world, options);
        EXPECT_TRUE(adapter.ok) << adapter.error;
        // The adapter is moved out of the result, so the world changes owner and is not opened
        // twice. A path that does not exist yet is accepted, as most tests place into a new world.
        return std::move(adapter.value);
    }

    // Places by the own road (or the generic pipeline) and commits.
    Result<void> place(const BdxStructure& structure, const fs::path& world, SubChunkPos origin,
                       WorldWriteOptions callbacks = {}, bool own = true, BdxStreamCounters* counters = nullptr) {
        // Each placement opens the world anew and has closed it when place returns, so a test can
        // open the same folder again, or let a script read it, without a second handle on it.
        BedrockWorldAdapter adapter = open_world(world);
        // Both roads get the same box, computed from the structure's bounds and its origin in
        // subchunk units, before either starts writing.
        adapter.placement_box = placement_box(origin, structure.size());
        Result<void> placed;
        if (own) {
            BdxWorldStream stream(structure, adapter, origin, std::move(callbacks));
            placed = stream.run();
            // Read before the result is checked, so the counters are also filled for a failed run.
            // The generic pipeline leaves them untouched.
            if (counters != nullptr) *counters = stream.stream_counters();
        } else {
            placed = write_structure_to_world(structure, adapter, origin, std::move(callbacks));
        }
        if (!placed.ok) {
            std::cerr << "placement failed: " << placed.error << "\n";
            // A failed placement must mark the adapter as failed by itself. The world is then
            // discarded, and the placement's own error is returned instead of the result of the
            // discard.
            EXPECT_TRUE(adapter.failed);
            EXPECT_TRUE(adapter.discard().ok);
            return placed;
        }
        // Commit is the last step and its result is the method's, so a true ok means that both the
        // writing and the commit succeeded.
        return adapter.commit();
    }
};

TEST_F(BdxWorldTest, OwnRoadAndGenericPipelineWriteTheSameWorld) {
    // Rows crossing chunk borders along z and x, at an origin that is not a chunk corner.
    auto structure = open(write(box_file(20, 18, 37)), false);
    // In subchunk units: the box starts at block (-16, 16, 32). Its 20 blocks along x reach chunks
    // -1 and 0, and its 37 along z reach chunks 2 to 4, so negative coordinates are covered as
    // well.
    const SubChunkPos origin{-1, 1, 2};
    ASSERT_TRUE(place(*structure, dir / "own", origin).ok);
    ASSERT_TRUE(place(*structure, dir / "generic", origin, {}, false).ok);
    const std::string own = digest(dir / "own");
    EXPECT_EQ(own, digest(dir / "generic"));
    // rfind from position 0 can match only at the start, which makes this a prefix test. Without
    // it two digests that both begin with a zero would count as equal worlds.
    EXPECT_NE(own.rfind("0 ", 0), 0u) << own;
}

TEST_F(BdxWorldTest, PlacedWorldsHoldTheChunksAndEntitiesOfTheStructure) {
    const fs::path file = write(box_file(9, 5, 20));
    auto full = open(file, false);
    // The bounds-only structure is the one placed, while the fully read one supplies the expected
    // chunks. The comparison thus sets the streaming road against a separate way of reading the
    // same file.
    auto lazy = open(file, true);
    const SubChunkPos origin{3, -2, -1};
    // The same checks run for a plain folder and for an archive, chosen by the name of the path
    // alone.
    for (const std::string name : {"folder", "archive.mcworld"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(place(*lazy, dir / name, origin).ok);
        BedrockWorldAdapter world = open_world(dir / name);
        std::vector<ChunkPos> columns;
        // Nine blocks along x fit one column, and twenty along z need two.
        for (int cx = 0; cx < 1; ++cx) {
            for (int cz = 0; cz < 2; ++cz) columns.push_back({cx, cz});
        }
        const auto expected = full->get_chunks(columns);
        ASSERT_TRUE(expected.ok) << expected.error;
        for (const ChunkPos& column : columns) {
            const auto loaded = world.load_chunk({column.x + origin.x, column.z + origin.z});
            ASSERT_TRUE(loaded.ok) << loaded.error;
            const ChunkData& want = expected.value.at(column);
            // The loop below looks up only the expected subchunks; comparing the counts first also
            // catches a surplus one in the world.
            EXPECT_EQ(loaded.value.subchunks.size(), want.subchunks.size());
            for (const auto& [key, blocks] : want.subchunks) {
                // The structure keeps its own y 0 in subchunk -4, so 4 is added before the origin.
                // With origin y -2, key -4 becomes subchunk -2, which holds the blocks from y -32.
                const auto found = loaded.value.subchunks.find(key + 4 + origin.y);
                ASSERT_NE(found, loaded.value.subchunks.end()) << key;
                EXPECT_EQ(found->second.layers[0], blocks.layers[0]) << key;
            }
        }
        // Only the first column is asked, because the file's single chest sits at the structure's
        // origin. Its position in the world is (48, -32, -16).
        const auto entities = world.load_block_entities({origin.x, origin.z});
        ASSERT_TRUE(entities.ok) << entities.error;
        ASSERT_EQ(entities.value.size(), 1u);
        EXPECT_EQ(entities.value[0].position, (BlockPos{origin.x * 16, origin.y * 16, origin.z * 16}));
        ASSERT_TRUE(world.discard().ok);
    }
}

TEST_F(BdxWorldTest, SmallBudgetAndNoColdCacheGiveTheSameWorld) {
    // Each row runs 70 blocks along z and so passes through five columns, while the small budget
    // caches two. Later rows come back to columns that have been pushed out, which is what forces
    // the reloads.
    auto structure = open(write(box_file(40, 3, 70)));
    ASSERT_TRUE(place(*structure, dir / "large", {0, 0, 0}).ok);
    WorldWriteOptions small;
    small.limits.soft_memory_budget = 8 * 1024 * 1024;
    const BdxStreamSettings settings = bdx_stream_settings(small);
    EXPECT_EQ(settings.cache_chunks, 2u);
    EXPECT_EQ(settings.flush_batch, 1u);
    BdxStreamCounters counters;
    {
        // The variable is set only inside this block, so the third placement runs with the cold
        // cache at its usual size.
        ScopedEnv cold("KORVEL_BDX_COLD_CACHE_MB", "0");
        ASSERT_TRUE(place(*structure, dir / "small", {0, 0, 0}, small, true, &counters).ok);
    }
    EXPECT_GT(counters.reloads, 0u);
    // With no cold cache there is nothing to hit, so each reload has to be counted as a miss.
    EXPECT_EQ(counters.cold_misses, counters.reloads);
    EXPECT_EQ(counters.cold_hits, 0u);
    BdxStreamCounters with_cold;
    ASSERT_TRUE(place(*structure, dir / "small_cold", {0, 0, 0}, small, true, &with_cold).ok);
    // The cold cache changes where an evicted subchunk is fetched from, not how often one is
    // evicted. Equal reload counts show that both runs took the same path.
    EXPECT_EQ(with_cold.reloads, counters.reloads);
    EXPECT_GT(with_cold.cold_hits, 0u);
    const std::string large = digest(dir / "large");
    EXPECT_EQ(digest(dir / "small"), large);
    EXPECT_EQ(digest(dir / "small_cold"), large);
}

TEST_F(BdxWorldTest, FirstTouchReplacesTheBoxAndKeepsTheRest) {
    // A world of stone: two columns, subchunks 0 and 1 full.
    {
        BedrockWorldAdapter world = open_world(dir / "world");
        ChunkData stone;
        for (int y : {0, 1}) {
            SubChunkBlocks& blocks = stone.subchunks[y];
            blocks.layers[0].fill(kStone);
            // The second layer is filled explicitly too, so the stored world holds plain stone
            // with nothing in the extra layer.
            blocks.layers[1].fill(kAir);
        }
        const auto saved = world.save_chunk({0, 0}, stone);
    ASSERT_TRUE(saved.ok) << saved.error;
        ASSERT_TRUE(world.save_chunk({1, 0}, stone).ok);
        ASSERT_TRUE(world.commit().ok);
    }
    // 3 x 2 x 4 placements of dirt/stone rows with air at z 1 of the first row, at the world's corner.
    auto structure = open(write(box_file(3, 2, 4)));
    // The bounds hold the cursor's stops behind each row and layer too: 4 x 3 x 5.
    ASSERT_EQ(structure->size(), (Size{4, 3, 5}));
    ASSERT_TRUE(place(*structure, dir / "world", {0, 0, 0}).ok);
    BedrockWorldAdapter world = open_world(dir / "world");
    const auto column = world.load_chunk({0, 0});
    ASSERT_TRUE(column.ok) << column.error;
    const BlockLayer& bottom = column.value.subchunks.at(0).layers[0];
    EXPECT_EQ(bottom[frame_layer_index(0, 0, 1)], kAir);   // air of the run, inside the box
    EXPECT_EQ(bottom[frame_layer_index(0, 0, 2)], kStone);  // placed stone
    EXPECT_EQ(bottom[frame_layer_index(1, 0, 0)], kDirt);   // placed dirt
    // The box is four wide because of the cursor's stop at x 3, so this cell loses its old stone
    // although the file has no block for it.
    EXPECT_EQ(bottom[frame_layer_index(3, 0, 0)], kAir);    // inside the box, nothing placed
    EXPECT_EQ(bottom[frame_layer_index(4, 0, 0)], kStone);  // outside the box: the world's
    // y 3 is the first height above the box and, in the next check, z 5 the first cell behind it.
    // Both lie in a subchunk that was rewritten, so they show that its old content was merged in.
    EXPECT_EQ(bottom[frame_layer_index(0, 3, 0)], kStone);
    EXPECT_EQ(bottom[frame_layer_index(0, 0, 5)], kStone);
    const auto untouched = world.load_chunk({1, 0});
    ASSERT_TRUE(untouched.ok);
    EXPECT_EQ(untouched.value.subchunks.at(1).layers[0][0], kStone);
    ASSERT_TRUE(world.discard().ok);
}

// Chests the world stores in the two columns the file writes: where it
// places stone (in both, the second getting no entity of the file's), where
// it places its own chest, where its box gets air, and beside the box. Only
// those beside stay, and the file's chest is the only one at its cell, as an
// independent reader of the folder lists them.
TEST_F(BdxWorldTest, WrittenCellsLoseTheEntitiesOfTheBlocksTheyHeld) {
    // Keyed by chunk x, with cells as world x and z, so 17 belongs to chunk 1. The cells at z 0
    // and z 2 lie inside the box, which is five deep, and those at z 8 lie outside it.
    const std::map<int, std::vector<std::pair<int, int>>> stored_chests{
        {0, {{2, 2}, {0, 0}, {3, 0}, {8, 8}}},
        {1, {{17, 2}, {17, 8}}},
    };
    {
        BedrockWorldAdapter world = open_world(dir / "world");
        ChunkData stone;
        SubChunkBlocks& blocks = stone.subchunks[0];
        blocks.layers[0].fill(kStone);
        blocks.layers[1].fill(kAir);
        for (const auto& [chunk_x, cells] : stored_chests) {
            ASSERT_TRUE(world.save_chunk({chunk_x, 0}, stone).ok);
            std::vector<std::uint8_t> record;
            for (const auto& [x, z] : cells) {
                const nbt::tag_compound chest{{"id", std::string("Chest")}, {"x", x}, {"y", 0}, {"z", z}};
                const std::vector<std::uint8_t> bytes = nbt_to_le_bytes(chest);
                // A chunk's block entities form one record of NBT compounds laid end to end, so
                // the bytes of each chest are appended to the same buffer.
                record.insert(record.end(), bytes.begin(), bytes.end());
            }
            // Written straight through the world library, so these entities are stored without
            // passing the adapter's own handling of block entities.
            ASSERT_TRUE(world.world->saveNbt({chunk_x, 0}, record).ok);
        }
        ASSERT_TRUE(world.commit().ok);
    }
    auto structure = open(write(box_file(20, 2, 4)));
    ASSERT_EQ(structure->size(), (Size{21, 3, 5}));
    ASSERT_TRUE(place(*structure, dir / "world", {0, 0, 0}).ok);
    const std::string script = (testkit::source_dir() / "tests/world_pipeline/world_entities.py").string();
    std::string listed;
    ASSERT_EQ(testkit::run_command(python_command() + " '" + script + "' '" + (dir / "world").string() + "'", &listed), 0)
        << listed;
    // Six chests were stored and two survive. The file's chest at (0, 0, 0) appears once, although
    // the world already had one there, and follows the chest that was kept in its column.
    EXPECT_EQ(listed, "8 0 8 Chest 0\n0 0 0 Chest 0\n17 0 8 Chest 0\n");
}

TEST_F(BdxWorldTest, OutOfRangeHeightsFailAndKeepTheArchive) {
    // One stone block, and a run of four.
    const fs::path single = write(BdxStream::with_header().u8(31).u8(117).u8(32).u16(0).end());
    // Four equal placements with z steps between them are written as one run, which has a range
    // check and a message of its own. Both paths are therefore tested at both ends of the height
    // range.
    const fs::path run = write(BdxStream::with_header().constant("minecraft:stone").constant("[]")
                                   .place(0, 1).u8(18).place(0, 1).u8(18).place(0, 1).u8(18).place(0, 1).u8(18).end());
    ASSERT_TRUE(place(*open(single), dir / "kept.mcworld", {0, 0, 0}).ok);
    // Taken after the first placement was committed, so that the later comparison covers the bytes
    // of a finished archive.
    const auto before = testkit::read_file_bytes(dir / "kept.mcworld");
    struct Case {
        fs::path file;
        std::int32_t origin_y;
        std::int32_t offset_y;
        std::string message;
    };
    // Origins count subchunks and offsets count blocks: 19 * 16 + 16 = 320 is one above the
    // highest block, 319, and -4 * 16 - 1 = -65 is one below the lowest, -64.
    const Case cases[] = {
        {single, 19, 16, "BDX 流式目标坐标超出 Overworld 范围: (0,320,0)"},
        {single, -4, -1, "BDX 流式目标坐标超出 Overworld 范围: (0,-65,0)"},
        {run, 19, 16, "BDX 流式 Z run 目标坐标超出 Overworld 范围: (0,320,0)"},
        {run, -4, -1, "BDX 流式 Z run 目标坐标超出 Overworld 范围: (0,-65,0)"},
    };
    for (const Case& c : cases) {
        auto structure = open(c.file);
        structure->set_offset({0, c.offset_y, 0});
        BedrockWorldAdapter adapter = open_world(dir / "kept.mcworld");
        // Called directly instead of through place, because the test looks at the adapter between
        // the failure and the discard.
        const Result<void> placed = structure->write_to_world(adapter, {0, c.origin_y, 0}, {});
        EXPECT_THAT(placed.error, ::testing::HasSubstr(c.message));
        EXPECT_TRUE(adapter.failed);
        ASSERT_TRUE(adapter.discard().ok);
        EXPECT_EQ(testkit::read_file_bytes(dir / "kept.mcworld"), before);
        // One subchunk lower or higher fits.
        structure->set_offset({0, c.offset_y > 0 ? 0 : 15, 0});
        EXPECT_TRUE(place(*structure, dir / "fits", {0, c.origin_y, 0}).ok);
    }
}

TEST_F(BdxWorldTest, OtherTargetsGetTheGenericResult) {
    auto structure = open(write(box_file(5, 3, 18)), false);
    RecordingTarget own_road;
    RecordingTarget generic;
    // RecordingTarget implements WorldTarget but is no BedrockWorldAdapter, so write_to_world must
    // still deliver everything through the plain interface.
    ASSERT_TRUE(structure->write_to_world(own_road, {1, 0, 1}, {}).ok);
    ASSERT_TRUE(write_structure_to_world(*structure, generic, {1, 0, 1}, {}).ok);
    ASSERT_EQ(own_road.chunks.size(), generic.chunks.size());
    for (const auto& [pos, chunk] : generic.chunks) {
        const ChunkData& other = own_road.chunks.at(pos);
        ASSERT_EQ(other.subchunks.size(), chunk.subchunks.size());
        // at throws for a missing subchunk, so together with the equal counts above this compares
        // the complete sets. Both layers are compared here, not just the first.
        for (const auto& [key, blocks] : chunk.subchunks) EXPECT_EQ(other.subchunks.at(key).layers, blocks.layers);
    }
    EXPECT_EQ(own_road.entity_records.size(), generic.entity_records.size());
}

TEST_F(BdxWorldTest, ProgressCountsTheColumnsWrittenNotTheBounds) {
    // Two blocks 2^30 apart on x and z: 2^52 columns of bounds, two written.
    auto s = BdxStream::with_header().constant("minecraft:stone").constant("[]").place(0, 1);
    // The cursor jumps by 32-bit steps, first along x and then along z, so the second block lands
    // in chunk (2^26, 2^26). Work in proportion to the bounds could not finish here.
    s.u8(21).u32(1u << 30).u8(25).u32(1u << 30).place(0, 1).end();
    auto structure = open(write(s));
    std::uint64_t total = 0;
    int chunks = 0;
    ConversionProfile profile;
    WorldWriteOptions callbacks;
    // The callbacks capture locals by reference, which works because place returns only after the
    // placement is over.
    callbacks.on_total = [&](std::uint64_t n) { total = n; };
    callbacks.on_chunk = [&] { ++chunks; };
    callbacks.on_profile = [&](const ConversionProfile& p) { profile = p; };
    ASSERT_TRUE(place(*structure, dir / "world", {0, 0, 0}, callbacks).ok);
    EXPECT_EQ(total, 2u);
    EXPECT_EQ(chunks, 2);
    EXPECT_EQ(profile.total_chunks, 2u);
    EXPECT_EQ(profile.completed_chunks, 2u);
}

TEST_F(BdxWorldTest, ProgressAndProfile) {
    auto structure = open(write(box_file(20, 2, 33)));
    std::uint64_t total = 0;
    int chunks = 0;
    ConversionProfile profile;
    WorldWriteOptions callbacks;
    callbacks.on_total = [&](std::uint64_t n) { total = n; };
    callbacks.on_chunk = [&] { ++chunks; };
    callbacks.on_profile = [&](const ConversionProfile& p) { profile = p; };
    ASSERT_TRUE(place(*structure, dir / "world", {0, 0, 0}, callbacks).ok);
    // 20 blocks along x take two columns. 33 along z take three, the last one for z 32 alone.
    EXPECT_EQ(total, 2u * 3u);
    EXPECT_EQ(chunks, 6);
    EXPECT_TRUE(profile.success);
    EXPECT_EQ(profile.source_id, 7);
    EXPECT_EQ(profile.total_chunks, 6u);
    EXPECT_EQ(profile.completed_chunks, 6u);
    // The expected number comes from a second, full read of the same file, which is f0.bdx as the
    // first one this test wrote.
    EXPECT_EQ(profile.blocks, open(dir / "f0.bdx", false)->count_non_air_blocks().value);
    EXPECT_EQ(profile.non_air_blocks, profile.blocks);
    EXPECT_GT(profile.save_batches, 0u);
    EXPECT_GT(profile.payload_bytes, 0u);

    // A failure calls on_total and on_chunk never, and the profile at once.
    structure->set_offset({0, 400, 0});
    total = 0;
    chunks = 0;
    profile = {};
    EXPECT_FALSE(place(*structure, dir / "world", {0, 0, 0}, callbacks).ok);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(chunks, 0);
    EXPECT_FALSE(profile.success);
    // The profile was reset to its default, so a named stage proves that on_profile was also
    // called for the failed run.
    EXPECT_EQ(profile.failed_stage, "parse/decompress");
}

TEST_F(BdxWorldTest, SettingsFromBudgetThreadsAndVariables) {
    struct Case {
        const char* chunk_cache;
        std::uint64_t budget;
        std::uint64_t expected_cache;
    };
    // The number is held between 64 and 512: 10 is raised, 1000 is lowered and 300 passes. Text
    // that is no plain number ends at 64, as does a case without a value.
    const Case cases[] = {{"10", 1ULL << 32, 64}, {"1000", 1ULL << 32, 512}, {"abc", 1ULL << 32, 64},
                          {"64x", 1ULL << 32, 64}, {nullptr, 1ULL << 32, 64}, {"300", 1ULL << 32, 300}};
    for (const Case& c : cases) {
        ScopedEnv env("KORVEL_BDX_CHUNK_CACHE", c.chunk_cache);
        WorldWriteOptions callbacks;
        callbacks.limits.soft_memory_budget = c.budget;
        // Streaming a null char pointer is undefined, hence the dash for the case without text.
        EXPECT_EQ(bdx_stream_settings(callbacks).cache_chunks, c.expected_cache) << (c.chunk_cache ? c.chunk_cache : "-");
    }
    WorldWriteOptions tiny;
    tiny.limits.soft_memory_budget = 1024 * 1024;
    const BdxStreamSettings s = bdx_stream_settings(tiny);
    // A budget of 1 MiB is raised to 8 MiB, and the other values follow from the raised one. The
    // cache of two chunks lies under the 64 that the variable cannot go below at 4 GiB.
    EXPECT_EQ(s.budget, 8u * 1024 * 1024);
    EXPECT_EQ(s.cache_chunks, 2u);
    EXPECT_EQ(s.save_workers, 2u);
    EXPECT_EQ(s.flush_batch, 1u);
    EXPECT_EQ(s.cold_capacity, 1024u * 1024);
    WorldWriteOptions many;
    many.limits.threads = 40;
    many.limits.soft_memory_budget = 1ULL << 34;
    // 40 threads are cut to 16 save workers, while the tiny budget above still gets two.
    EXPECT_EQ(bdx_stream_settings(many).save_workers, 16u);
    ScopedEnv cold("KORVEL_BDX_COLD_CACHE_MB", "5000");
    // 5000 MiB is cut to 1 GiB. The variable is set only now, so the earlier cold_capacity check
    // was not affected by it.
    EXPECT_EQ(bdx_stream_settings(many).cold_capacity, 1024u * 1024 * 1024);
}

TEST(BdxColdCache, CapacityOversizeReplacementAndDrainBatches) {
    auto payload = [](int x, std::size_t bytes) {
        EncodedSubChunkData p{x, 0, 0, std::vector<std::uint8_t>(bytes, 7)};
        // Spare capacity is dropped so that the byte totals checked below depend on the payload's
        // length alone.
        p.payload.shrink_to_fit();
        return p;
    };
    std::vector<EncodedSubChunkData> writes;
    BdxColdCache none(0);
    // With no capacity the payload goes straight to writes, so nothing handed to the cache is
    // lost.
    none.put(payload(1, 10), writes);
    none.put(payload(2, 0), writes);  // empty: neither cached nor written
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_TRUE(none.empty());

    writes.clear();
    BdxColdCache small(1000);
    small.put(payload(1, 900), writes);  // 900 + 128 > 1000: written at once
    EXPECT_EQ(writes.size(), 1u);
    small.put(payload(2, 300), writes);
    small.put(payload(2, 400), writes);  // replaces without a write
    EXPECT_EQ(writes.size(), 1u);
    // 400 bytes plus 128 of overhead. The replaced entry of 300 bytes is no longer counted,
    // otherwise the total would be 956.
    EXPECT_EQ(small.total_bytes(), 528u);
    small.put(payload(3, 400), writes);  // 1056 > 1000: evicts the oldest (x 2)
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].x, 2);
    // The evicted payload is the replacement of 400 bytes, so the version that reaches the world
    // is the newest.
    EXPECT_EQ(writes[1].payload.size(), 400u);
    // Only the push-out of x 2 counts as an eviction; the oversized payload written at once does
    // not. The peak stays at 528 because the old entry leaves before the new one is added.
    EXPECT_EQ(small.evictions(), 1u);
    EXPECT_EQ(small.peak_bytes(), 528u);
    EXPECT_EQ(small.take({3, 0, 0})->size(), 400u);
    // take removes what it returns, so the second call for the same position finds nothing.
    EXPECT_FALSE(small.take({3, 0, 0}));

    BdxColdCache big(1ULL << 30);
    // 2500 entries of 16 + 128 bytes are 360,000 bytes, far under 1 GiB, so none is evicted and
    // the drain sees them all.
    for (int i = 0; i < 2500; ++i) big.put(payload(i, 16), writes);
    std::vector<std::size_t> batches;
    int first = -1;
    while (!big.empty()) {
        // Each call removes the batch it returns, which is what ends the loop. Batches hold at
        // most 1024 entries, and the last takes the 452 left over.
        const auto batch = big.next_drain_batch();
        if (first < 0) first = batch.front().x;
        batches.push_back(batch.size());
    }
    EXPECT_EQ(batches, (std::vector<std::size_t>{1024, 1024, 452}));
    EXPECT_EQ(first, 0);  // oldest first
}

}  // namespace
}  // namespace korvel
