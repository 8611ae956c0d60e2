// The pipeline with the real world adapter as its target: the run's limits
// reach the adapter, a failed run marks it failed so that it discards, and
// the profile waits for the commit to be completed and delivered.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "pipeline_fakes.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/world_pipeline.hpp"
#include "world_fixture.hpp"

namespace korvel::pipeline_test {
namespace {

class AdapterTarget : public ::testing::Test {
protected:
    BedrockWorldAdapter open_target() {
        WorldOpenOptions options;
        options.allow_temporary_spool = true;
        auto opened = BedrockWorldAdapter::open(temp / "world", options);
        EXPECT_TRUE(opened.ok) << opened.error;
        // A member of a local is not moved implicitly on return, so the move is spelled out.
        return std::move(opened.value);
    }

    testkit::TempDir temp;
    InstalledRegistry installed;
};

TEST_F(AdapterTarget, LimitsReachTheAdapterAndTheProfileComesWithTheCommit) {
    // 40 by 20 blocks span 3 by 2 chunks, so 6 columns, and 32 blocks of height span 2 subchunks.
    GridStructure structure(1, Size{40, 32, 20});
    structure.fill = installed.id_of("minecraft:stone");
    structure.air = installed.air();
    BedrockWorldAdapter adapter = open_target();
    int delivered = 0;
    std::optional<ConversionProfile> profile;
    WorldWriteOptions callbacks;
    callbacks.limits.threads = 3;
    callbacks.limits.max_in_flight_chunks = 4;
    callbacks.limits.soft_memory_budget = 100u << 20;
    callbacks.limits.temporary_file_limit_bytes = 123;
    // The callback holds references to both locals, so they must stay alive until commit() has run
    // it.
    callbacks.on_profile = [&](const ConversionProfile& p) {
        ++delivered;
        profile = p;
    };
    // The origin counts in subchunks, not blocks: the structure covers chunks x 1 to 3 and z 3 to
    // 4, and subchunks y 2 to 3.
    const Result<void> placed = write_structure_to_world(structure, adapter, SubChunkPos{1, 2, 3}, callbacks);
    ASSERT_TRUE(placed.ok) << placed.error;
    EXPECT_EQ(adapter.threads, 3u);
    EXPECT_EQ(adapter.max_in_flight_chunks, 4u);
    EXPECT_EQ(adapter.soft_memory_budget, 100u << 20);
    EXPECT_EQ(adapter.temporary_file_limit_bytes, 123u);
    EXPECT_FALSE(adapter.failed);
    EXPECT_EQ(delivered, 0);
    ASSERT_TRUE(adapter.commit().ok);
    // Must stop the test on failure, since an undelivered profile would leave the optional
    // dereferenced below empty.
    ASSERT_EQ(delivered, 1);
    EXPECT_TRUE(profile->success);
    // Six columns with at most 4 in flight are saved as 4 and then 2.
    EXPECT_EQ(profile->save_batches, 2u);
    EXPECT_GT(profile->payload_bytes, 0u);
    EXPECT_EQ(profile->completed_chunks, 6u);
    EXPECT_EQ(profile->batch_chunks, 4u);

    // What was placed reads back at the origin.
    WorldOpenOptions readonly;
    readonly.writable = false;
    readonly.allow_temporary_spool = true;
    readonly.temporary_directory = temp.path();
    auto reopened = BedrockWorldAdapter::open(temp / "world", readonly);
    ASSERT_TRUE(reopened.ok) << reopened.error;
    // The far corner of the placement: x is 1 + 2 and z is 3 + 1.
    auto column = reopened.value.load_chunk(ChunkPos{3, 4});
    ASSERT_TRUE(column.ok) << column.error;
    ASSERT_EQ(column.value.subchunks.size(), 2u);
    EXPECT_EQ(column.value.subchunks.at(2).layers[0][0], structure.fill);
    // 4095 is the last index of a subchunk's 16 * 16 * 16 cells.
    EXPECT_EQ(column.value.subchunks.at(3).layers[0][4095], structure.fill);
}

TEST_F(AdapterTarget, AnOutputPastTheFreeSpaceIsRefusedBeforeWriting) {
    // 2^27 by 2^27 chunk columns: at 64 bytes each no file system holds them.
    GridStructure structure(1, Size{std::numeric_limits<std::int32_t>::max(), 16, std::numeric_limits<std::int32_t>::max()});
    BedrockWorldAdapter adapter = open_target();
    const Result<void> placed = write_structure_to_world(structure, adapter, SubChunkPos{}, {});
    ASSERT_FALSE(placed.ok);
    // Only the start is compared, because the free space that follows differs between machines.
    EXPECT_EQ(placed.error.rfind("预计输出至少 1152921504606846976 bytes（18014398509481984 个 chunk 列），超过目标文件系统可用空间 ", 0), 0u)
        << placed.error;
    // No chunk was requested from the structure, so the refusal came from the size alone.
    EXPECT_EQ(structure.get_chunks_calls.load(), 0);
    EXPECT_TRUE(adapter.failed);
}

TEST_F(AdapterTarget, FailedRunMarksTheAdapterFailedAndReportsAtOnce) {
    // One zero dimension is enough to be refused, even though the other two are positive.
    GridStructure structure(1, Size{0, 5, 5});
    BedrockWorldAdapter adapter = open_target();
    int delivered = 0;
    WorldWriteOptions callbacks;
    callbacks.on_profile = [&](const ConversionProfile& p) {
        ++delivered;
        // This check runs only if the callback does; the count of 1 below proves that it did.
        EXPECT_EQ(p.failed_stage, "size");
    };
    const Result<void> placed = write_structure_to_world(structure, adapter, {}, callbacks);
    EXPECT_EQ(placed.error, "结构尺寸必须为正数");
    EXPECT_TRUE(adapter.failed);
    // No commit() is called here: unlike a successful run, a failed one delivers its profile
    // before the write returns.
    EXPECT_EQ(delivered, 1);
}

}  // namespace
}  // namespace korvel::pipeline_test
