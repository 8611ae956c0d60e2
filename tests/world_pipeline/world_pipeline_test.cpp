// The generic world pipeline driven through a recording world target: batch
// sizes from budget and window, origin shifts, the Overworld range, progress
// calls and failures on either side of the chunk stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>

#include "core/sparse_store_structure.hpp"
#include "pipeline_fakes.hpp"
#include "world/world_pipeline.hpp"

namespace korvel::pipeline_test {
namespace {

// Sends small fake structures through write_structure_to_world into a target that records what it
// is asked to save, then checks the saved columns and the reported result and profile. Most tests
// go through place, which hooks the total, chunk and profile callbacks and hands back what they
// saw next to the result. Tests of the success path compare recorded batches and positions with
// numbers worked out from the size and origin. Failure tests check the exact error text and the
// stage named in the profile, which tells size checks, the chunk stream and the world sink apart.
constexpr std::uint64_t kMiB = 1024 * 1024;

// What one run reported. profile stays empty when the pipeline never calls on_profile, so a test
// can tell a missing profile from a default one.
struct Placement {
    Result<void> result;
    std::optional<ConversionProfile> profile;
    std::uint64_t total = 0;
    int chunk_calls = 0;
};

// Takes the options by value because it installs its own hooks. on_total and on_profile are
// replaced whatever the caller set, so a test with its own profile callback has to call
// write_structure_to_world directly.
Placement place(const IStructure& structure, RecordingTarget& target, SubChunkPos origin, WorldWriteOptions callbacks) {
    Placement run;
    callbacks.on_total = [&run](std::uint64_t total) { run.total = total; };
    // A caller's on_chunk is kept, and chunk_calls then stays 0. The test with the throwing
    // callback relies on this.
    if (!callbacks.on_chunk) callbacks.on_chunk = [&run] { ++run.chunk_calls; };
    callbacks.on_profile = [&run](const ConversionProfile& p) { run.profile = p; };
    run.result = write_structure_to_world(structure, target, origin, std::move(callbacks));
    return run;
}

std::vector<std::size_t> batch_lengths(const RecordingTarget& target) {
    std::vector<std::size_t> lengths;
    for (const auto& batch : target.batches) lengths.push_back(batch.size());
    return lengths;
}

// 40 by 20 blocks round up to 3 by 2 chunks, hence 6 columns. With a batch size of 64 they never
// fill a batch, so the one save comes from the flush at the end of the run.
TEST(WorldPipeline, SmallStructureFitsOneBatchWrittenByTheFinalFlush) {
    GridStructure structure(1, Size{40, 300, 20});
    RecordingTarget target;
    WorldWriteOptions callbacks;
    callbacks.limits.soft_memory_budget = 471'859'200;
    const Placement run = place(structure, target, {}, callbacks);
    ASSERT_TRUE(run.result.ok) << run.result.error;
    EXPECT_EQ(run.total, 6u);
    EXPECT_EQ(batch_lengths(target), (std::vector<std::size_t>{6}));
    ASSERT_TRUE(run.profile.has_value());
    EXPECT_EQ(run.profile->batch_chunks, 64u);
    EXPECT_EQ(run.profile->total_chunks, 6u);
    EXPECT_EQ(run.profile->completed_chunks, 6u);
    EXPECT_EQ(run.profile->source_id, 1);
    EXPECT_EQ(run.profile->target_id, 6);
    EXPECT_EQ(run.profile->save_batches, 1u);
    EXPECT_TRUE(run.profile->success);
    EXPECT_TRUE(run.profile->failed_stage.empty());
    EXPECT_EQ(run.chunk_calls, 6);
    // 300 blocks high: every column carries keys -4 to 14, moved to world Y 0 to 18.
    const ChunkData& first = target.batches[0][0].second;
    // 300 / 16 rounds up to 19 subchunks. Source keys start at -4, and an origin of subchunk Y 0
    // moves them up by 4, so -4 becomes 0 and 14 becomes 18.
    EXPECT_EQ(first.subchunks.size(), 19u);
    EXPECT_TRUE(first.subchunks.count(0) && first.subchunks.count(18));
}

// One row of the batch table. A window of 0 sets no limit, leaving the batch size to the source
// format and the budget. expected_lengths lists the columns of each save in order, with the
// remainder last.
struct BatchCase {
    StructureId id;
    Size size;
    std::uint64_t budget;
    std::uint64_t window;
    std::uint64_t expected_batch;
    std::vector<std::size_t> expected_lengths;
};

class WorldPipelineBatch : public ::testing::TestWithParam<BatchCase> {};

// The smallest of the three limits decides. In the 20 MiB case a row of 100 blocks is 7 columns
// and the budget allows 3, so the saves hold 3, 3 and 1.
TEST_P(WorldPipelineBatch, BatchFollowsPreferenceWindowAndBudget) {
    const BatchCase& c = GetParam();
    GridStructure structure(c.id, c.size);
    RecordingTarget target;
    WorldWriteOptions callbacks;
    callbacks.limits.soft_memory_budget = c.budget;
    callbacks.limits.max_in_flight_chunks = c.window;
    const Placement run = place(structure, target, {}, callbacks);
    ASSERT_TRUE(run.result.ok) << run.result.error;
    ASSERT_TRUE(run.profile.has_value());
    EXPECT_EQ(run.profile->batch_chunks, c.expected_batch);
    EXPECT_EQ(batch_lengths(target), c.expected_lengths);
    // Ties the profile's own count to the saves the target really received, so a batch that is
    // counted but not written would show here.
    EXPECT_EQ(run.profile->save_batches, c.expected_lengths.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorldPipelineBatch,
    ::testing::Values(
        // A window of 4 splits six columns into 4 and 2.
        BatchCase{1, {40, 300, 20}, 471'859'200, 4, 4, {4, 2}},
        // SchemV2 prefers one row (7 chunks); 20 MiB allows 3 columns.
        BatchCase{3, {100, 16, 16}, 20 * kMiB, 0, 3, {3, 3, 1}},
        // Below 6 MiB every column is its own batch.
        BatchCase{1, {40, 16, 20}, 5 * kMiB, 0, 1, {1, 1, 1, 1, 1, 1}},
        // MCFunction sources batch 8 columns.
        BatchCase{10, {160, 16, 16}, 471'859'200, 0, 8, {8, 2}}));

// Columns and block entities have to move by the same origin. Source chunk (1,2) plus origin
// (10,-3) gives world chunk (11,-1), and the test follows that one chunk through both kinds of
// save.
TEST(WorldPipeline, OriginShiftsColumnsSubchunksAndBlockEntities) {
    GridStructure structure(1, Size{40, 16, 48});
    BlockEntity entity;
    // x and z are offsets inside the chunk, while y counts from the source bottom at -64.
    entity.position = BlockPos{5, -60, 7};
    entity.nbt = {0x0A, 0x00, 0x00, 0x00};
    structure.entities[{1, 2}] = {entity};
    RecordingTarget target;
    const Placement run = place(structure, target, SubChunkPos{10, 0, -3}, {});
    ASSERT_TRUE(run.result.ok) << run.result.error;

    bool found = false;
    for (const auto& [pos, data] : target.batches.at(0)) {
        // The 3 by 3 chunks arrive in one batch, so the wanted column is searched for instead of
        // assuming its place in the order. found then guards against a loop that matched nothing
        // and checked nothing.
        if (!(pos == ChunkPos{11, -1})) continue;
        found = true;
        ASSERT_EQ(data.subchunks.size(), 1u);
        ASSERT_TRUE(data.subchunks.count(0));
        // The marker is built from the source position, so this shows that the blocks came from
        // chunk (1,2) and not just that some column was stored under the right key.
        EXPECT_EQ(data.subchunks.at(0).layers[0][0], GridStructure::marker({1, 2}));
    }
    EXPECT_TRUE(found);
    ASSERT_EQ(target.entity_saves.size(), 1u);
    EXPECT_EQ(target.entity_saves[0].pos, (ChunkPos{11, -1}));
    ASSERT_EQ(target.entity_saves[0].entities.size(), 1u);
    // x is 11 * 16 + 5 = 181, z is -1 * 16 + 7 = -9, and y is -60 + 64 = 4.
    EXPECT_EQ(target.entity_saves[0].entities[0].position, (BlockPos{181, 4, -9}));
    EXPECT_EQ(target.entity_saves[0].entities[0].nbt, entity.nbt);
}

// 64 blocks are 4 subchunks, placed at Y 17 to 20. The Overworld ends at subchunk 19, so only the
// topmost is out of range, and the error names it.
TEST(WorldPipeline, SubchunkAboveTheOverworldFailsInTheSink) {
    GridStructure structure(1, Size{16, 64, 16});
    RecordingTarget target;
    const Placement run = place(structure, target, SubChunkPos{0, 17, 0}, {});
    ASSERT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.error, "目标 subchunk 超出 Overworld 高度范围: chunk=(0,0),subY=20");
    ASSERT_TRUE(run.profile.has_value());
    EXPECT_FALSE(run.profile->success);
    EXPECT_EQ(run.profile->failed_stage, "world sink");
    EXPECT_EQ(run.profile->error_detail, "chunk=(0,0),subY=20");
    EXPECT_TRUE(run.profile->has_failed_chunk);
    // One bad subchunk refuses the whole column before any save, so its three valid subchunks are
    // not written either.
    EXPECT_TRUE(target.batches.empty());
}

// The lowest Overworld subchunk is -4, so an origin of -5 is one too low. Together with the test
// above this covers both ends of the range.
TEST(WorldPipeline, SubchunkBelowTheOverworldFailsToo) {
    GridStructure structure(1, Size{16, 16, 16});
    RecordingTarget target;
    const Placement run = place(structure, target, SubChunkPos{0, -5, 0}, {});
    ASSERT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.error, "目标 subchunk 超出 Overworld 高度范围: chunk=(0,0),subY=-5");
}

// 48 blocks make 3 chunks and the middle one yields no column. Progress has to reach the announced
// total, so it is counted as done although only 2 columns are saved.
TEST(WorldPipeline, ChunksWithoutColumnsStillCountAsDone) {
    GridStructure structure(1, Size{48, 16, 16});
    structure.empty_chunks = {ChunkPos{1, 0}};
    RecordingTarget target;
    const Placement run = place(structure, target, {}, {});
    ASSERT_TRUE(run.result.ok) << run.result.error;
    EXPECT_EQ(target.column_count(), 2u);
    EXPECT_EQ(run.chunk_calls, 3);
    EXPECT_EQ(run.profile->completed_chunks, 3u);
}

TEST(WorldPipeline, NonPositiveSizeFailsBeforeTouchingTheTarget) {
    GridStructure structure(1, Size{0, 5, 5});
    RecordingTarget target;
    const Placement run = place(structure, target, {}, {});
    ASSERT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.error, "结构尺寸必须为正数");
    EXPECT_EQ(run.profile->failed_stage, "size");
    EXPECT_TRUE(target.batches.empty());
    // The size is checked before the source is asked for chunks, so a refused structure costs no
    // reading.
    EXPECT_EQ(structure.get_chunks_calls.load(), 0);
}

// 40 columns in batches of 2 would make 20 saves. The fake counts saves from 0, so call 1 is the
// second batch, source chunks 2 and 3. Its first chunk shifted by the origin is 2 + 3 = 5, the one
// the error names.
TEST(WorldPipeline, FailedBatchNamesItsFirstChunkAndStopsTheProducer) {
    GridStructure structure(1, Size{16 * 40, 16, 16});
    RecordingTarget target;
    target.fail_save_chunks_call = 1;
    WorldWriteOptions callbacks;
    callbacks.limits.max_in_flight_chunks = 2;
    const Placement run = place(structure, target, SubChunkPos{3, 0, 0}, callbacks);
    ASSERT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.error, "批量保存区块 chunk=(5,0) 失败: disk full");
    EXPECT_EQ(run.profile->failed_stage, "world sink");
    EXPECT_EQ(run.profile->failed_chunk, (ChunkPos{5, 0}));
    // Only the first batch of 2 was saved. Columns of the failed batch must not count as
    // completed.
    EXPECT_EQ(run.profile->completed_chunks, 2u);
    // The cancelled stream stops the producer long before the 20th batch.
    EXPECT_LT(structure.get_chunks_calls.load(), 20);
}

// Block entities are saved after a batch's columns as part of the same step, so a refusal is
// reported with the batch wording and the shifted chunk, here z 0 - 2 = -2.
TEST(WorldPipeline, FailedBlockEntitySaveNamesItsChunk) {
    GridStructure structure(1, Size{16, 16, 16});
    BlockEntity entity;
    entity.nbt = {0x0A, 0x00, 0x00, 0x00};
    structure.entities[{0, 0}] = {entity};
    RecordingTarget target;
    target.fail_entities = true;
    const Placement run = place(structure, target, SubChunkPos{0, 0, -2}, {});
    ASSERT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.error, "批量保存区块 chunk=(0,-2) 失败: nbt refused");
    EXPECT_EQ(run.profile->failed_stage, "world sink");
}

TEST(WorldPipeline, StructureFailureIsTheChunkStreamStage) {
    // Fails on the reading side, so the target never plays a part in the error.
    class Failing : public GridStructure {
    public:
        Failing() : GridStructure(1, Size{16, 16, 16}) {}
        Result<ChunkDataMap> get_chunks(std::span<const ChunkPos>) const override {
            return make_failure<ChunkDataMap>("source broken");
        }
    } structure;
    RecordingTarget target;
    const Placement run = place(structure, target, {}, {});
    ASSERT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.error, "source broken");
    EXPECT_EQ(run.profile->failed_stage, "chunk stream");
    // The source's text passes through unchanged, and no chunk is blamed because the failure
    // belongs to the request as a whole.
    EXPECT_FALSE(run.profile->has_failed_chunk);
}

// Two blocks 2^30 apart along x and z: 2^52 columns of grid, two that hold blocks.
class FarApartBlocks final : public SparseStoreStructure {
public:
    FarApartBlocks() : SparseStoreStructure(0) {
        constexpr std::int32_t kFar = 1 << 30;
        // Both outer blocks must lie inside the size, hence the + 1, which still fits in int32.
        store_.base_size = store_.size = Size{kFar + 1, 1, kFar + 1};
        store_.set_block({0, 0, 0}, 5);
        store_.set_block({kFar, 0, kFar}, 6);
        // The blocks go straight into the store, so the count is set here to match them.
        non_air_count_ = 2;
    }
    StructureId id() const override { return 1; }
    std::string_view name() const override { return "FarApart"; }
    Result<void> read(const std::filesystem::path&) override { return make_ok(); }
    Result<void> read_from_world(WorldSource&, BlockBox, ConversionCallbacks) override { return make_ok(); }
};

// Going through the whole grid would never finish, so this passes only if the columns come from
// the stored blocks. The far block at 2^30 lies in chunk 2^30 / 16 = 2^26 on both axes.
TEST(WorldPipeline, OnlyTheColumnsThatHoldBlocksAreWalked) {
    const FarApartBlocks structure;
    RecordingTarget target;
    const Placement run = place(structure, target, {}, {});
    ASSERT_TRUE(run.result.ok) << run.result.error;
    EXPECT_EQ(run.total, 2u);
    EXPECT_EQ(run.profile->total_chunks, 2u);
    EXPECT_EQ(run.profile->completed_chunks, 2u);
    ASSERT_EQ(target.column_count(), 2u);
    EXPECT_EQ(target.batches[0][0].first, (ChunkPos{0, 0}));
    EXPECT_EQ(target.batches[0][1].first, (ChunkPos{1 << 26, 1 << 26}));
}

// 32 blocks need 2 chunks, at 2147483647 and one past it. The message prints the true upper end
// instead of a wrapped negative number.
TEST(WorldPipeline, ChunkCoordinatesPastInt32FailAtOnceNamingTheExtent) {
    GridStructure structure(1, Size{32, 16, 16});
    RecordingTarget target;
    const std::int32_t top = std::numeric_limits<std::int32_t>::max();
    const Placement run = place(structure, target, SubChunkPos{top, 0, 0}, {});
    ASSERT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.error, "目标区块坐标超出 int32 范围: chunk x 2147483647..2147483648, z 0..0");
    EXPECT_EQ(run.profile->failed_stage, "size");
    EXPECT_EQ(run.profile->error_detail, "chunk x 2147483647..2147483648, z 0..0");
    EXPECT_EQ(run.profile->completed_chunks, 0u);
}

// The chunk coordinate alone passes the size check, so this failure shows up later, in the sink,
// when the block position is worked out as 2^27 * 16.
TEST(WorldPipeline, BlockEntityPositionPastInt32Fails) {
    GridStructure structure(1, Size{16, 16, 16});
    BlockEntity entity;
    entity.nbt = {0x0A, 0x00, 0x00, 0x00};
    structure.entities[{0, 0}] = {entity};
    RecordingTarget target;
    // Chunk x 2^27 fits, but its first block x is 2^31.
    const Placement run = place(structure, target, SubChunkPos{1 << 27, 0, 0}, {});
    ASSERT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.error, "方块实体坐标超出 int32 范围: chunk=(134217728,0)");
    EXPECT_EQ(run.profile->failed_stage, "world sink");
}

// A window of 1 flushes the first column while the stream is still running, and a window of 0
// leaves both columns to the final flush. An exception has to become the same failed result on
// either path.
TEST(WorldPipeline, ThrowingChunkCallbackFailsTheRunInsteadOfEndingTheProcess) {
    for (const std::uint64_t window : {1u, 0u}) {  // consumer-thread flush, then the final flush
        GridStructure structure(1, Size{32, 16, 16});
        RecordingTarget target;
        WorldWriteOptions callbacks;
        callbacks.limits.max_in_flight_chunks = window;
        callbacks.on_chunk = [] { throw std::runtime_error("host gave up"); };
        const Placement run = place(structure, target, {}, callbacks);
        ASSERT_FALSE(run.result.ok);
        EXPECT_EQ(run.result.error, "区块进度回调失败 chunk=(0,0): on_chunk 回调抛出异常: host gave up");
        EXPECT_EQ(run.profile->failed_stage, "world sink");
    }
}

// Calls the pipeline directly because place would overwrite on_profile. The profile is only a
// report, so a throwing receiver must not turn a finished write into a failure.
TEST(WorldPipeline, ThrowingProfileCallbackIsIgnored) {
    GridStructure structure(1, Size{16, 16, 16});
    RecordingTarget target;
    WorldWriteOptions callbacks;
    callbacks.on_profile = [](const ConversionProfile&) { throw std::runtime_error("ignored"); };
    EXPECT_TRUE(write_structure_to_world(structure, target, {}, callbacks).ok);
    EXPECT_EQ(target.column_count(), 1u);
}

TEST(WorldPipeline, ProfileSwitchWritesOneLine) {
    GridStructure structure(1, Size{16, 16, 16});
    RecordingTarget target;
    ::setenv("KORVEL_PROFILE", "1", 1);
    ::testing::internal::CaptureStderr();
    // No on_profile is set, so the line depends on the environment variable alone. Output capture
    // and the variable are both ended before the first assertion, since a failed ASSERT returns
    // early and would leave them on for later tests.
    const Result<void> placed = write_structure_to_world(structure, target, {}, {});
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::unsetenv("KORVEL_PROFILE");
    ASSERT_TRUE(placed.ok) << placed.error;
    // rfind with a start of 0 can match only at the beginning, so this is a prefix check.
    EXPECT_EQ(err.rfind("world_conversion_profile visit_chunks_ms=", 0), 0u) << err;
    EXPECT_NE(err.find(" save_chunks_ms="), std::string::npos);
    EXPECT_NE(err.find(" pipeline_wall_ms="), std::string::npos);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

}  // namespace
}  // namespace korvel::pipeline_test
