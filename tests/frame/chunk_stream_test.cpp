/*
 * Runs ChunkStream between scripted producers and a RecordingSink, then checks what reached the
 * sink and how the stream ended. A producer pushes chunks into the stream's queue, and the stream
 * hands them on to the sink, ending with finish on success or cancel on failure. Errors and
 * exceptions from either side must come back as the result of run. The last tests call
 * produce_structure_batch directly with the sink, without a queue between them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/chunk_stream.hpp"
#include "fake_structure.hpp"

namespace korvel {
namespace {

using frame_test::FakeStructure;

constexpr std::size_t kMiB = 1024 * 1024;

// Records what the stream hands downstream; can fail or throw on a given push.
class RecordingSink : public ChunkSink {
public:
    // Pushes are numbered from 1, so the default 0 in fail_at and throw_at matches none. A refused
    // or throwing push is still counted but stores nothing: with fail_at 3, pushes ends at 3 and
    // received holds 2.
    Result<void> push(StreamedChunk&& chunk) override {
        const int number = ++pushes;
        if (number == fail_at) return make_error("downstream refused");
        if (number == throw_at) throw std::runtime_error("downstream threw");
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(std::move(chunk));
        return make_ok();
    }
    Result<void> finish() override {
        ++finishes;
        return make_ok();
    }
    void cancel() override { ++cancels; }

    // Reads received without taking the mutex, so call it only once the run has returned.
    std::vector<ChunkPos> positions() const {
        std::vector<ChunkPos> out;
        for (const auto& chunk : received) out.push_back(chunk.pos);
        return out;
    }

    // Set these before the run starts: push reads them without the lock.
    int fail_at = 0;
    int throw_at = 0;
    std::chrono::milliseconds delay{0};
    std::atomic<int> pushes{0};
    std::atomic<int> finishes{0};
    std::atomic<int> cancels{0};
    std::mutex mutex;
    std::vector<StreamedChunk> received;
};

// The parameters are budget first, but the options struct takes the window first. A window of 0
// sets no limit of its own.
ChunkStreamOptions budget_options(std::size_t budget = 64 * kMiB, std::size_t window = 0) {
    return ChunkStreamOptions{window, budget};
}

// Pushes count chunks along x at z 0, and stops at the first refused push, returning that error as
// its own.
ChunkStream stream_of(int count) {
    return ChunkStream([count](ChunkSink& sink) -> Result<void> {
        for (int i = 0; i < count; ++i) {
            auto pushed = sink.push(StreamedChunk{ChunkPos{i, 0}, {}, {}});
            if (!pushed.ok) return pushed;
        }
        return make_ok();
    });
}

// The expected capacities fit one place per 2 MiB of budget, kept between 1 and 128, with a
// nonzero window able only to lower it. 20 MiB gives 10 places, so a window of 4 wins and one of
// 100 does not; 300 MiB would give 150 and is cut to 128.
TEST(ChunkStream, QueueCapacityFromBudgetAndWindow) {
    const struct {
        std::size_t budget;
        std::size_t window;
        std::size_t capacity;
    } cases[] = {{0, 0, 1},
                 {300 * kMiB, 0, 128},
                 {20 * kMiB, 4, 4},
                 {20 * kMiB, 100, 10},
                 {1024 * kMiB, 5000, 128},
                 {kMiB, 0, 1},
                 {64 * kMiB, 1, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(chunk_stream_capacity(budget_options(c.budget, c.window)), c.capacity)
            << c.budget << " " << c.window;
    }
}

// With no producer the run fails before it starts, so the sink sees neither finish nor cancel.
TEST(ChunkStream, EmptyProducerLeavesDownstreamAlone) {
    RecordingSink sink;
    auto result = ChunkStream().run(sink, budget_options());
    EXPECT_EQ(result.error, "chunk stream producer 为空");
    EXPECT_EQ(sink.finishes, 0);
    EXPECT_EQ(sink.cancels, 0);
}

TEST(ChunkStream, DeliversInOrderThroughAFullQueue) {
    RecordingSink sink;
    // The slow sink lets the producer get ahead, so its pushes meet a full queue and have to wait
    // for the single place.
    sink.delay = std::chrono::milliseconds(1);
    auto result = stream_of(50).run(sink, budget_options(0));  // one queue place
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(sink.received.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(sink.received[i].pos.x, i);
    EXPECT_EQ(sink.finishes, 1);
    EXPECT_EQ(sink.cancels, 0);
}

// 33 blocks along x need three columns and 17 along z need two, six in all. The first batch of
// four therefore ends with column 0, 1, in the second row.
TEST(ChunkStream, WalksTheGridInBatchesXFastest) {
    FakeStructure structure;  // size (33, 10, 17)
    RecordingSink sink;
    auto result = ChunkStream::from_structure_grid(structure, structure.size(), 4).run(sink, budget_options());
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(sink.positions(), (std::vector<ChunkPos>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}));
    EXPECT_EQ(structure.release_calls, 2);  // one batch of four, one of two
    EXPECT_EQ(sink.finishes, 1);
}

// A batch size of 0 must still make progress: 32 blocks are two columns, sent as two batches with
// a release after each.
TEST(ChunkStream, BatchOfZeroBehavesAsOne) {
    FakeStructure structure;
    structure.size_value = Size{32, 1, 1};
    RecordingSink sink;
    ASSERT_TRUE(ChunkStream::from_structure_grid(structure, structure.size(), 0).run(sink, budget_options()).ok);
    EXPECT_EQ(sink.received.size(), 2u);
    EXPECT_EQ(structure.release_calls, 2);
}

// A zero or negative extent leaves no columns. That counts as success, so finish is still called,
// and with no batch there is nothing to release.
TEST(ChunkStream, EmptyGridFinishesDownstream) {
    for (const Size size : {Size{0, 5, 5}, Size{5, 5, -1}}) {
        FakeStructure structure;
        RecordingSink sink;
        auto result = ChunkStream::from_structure_grid(structure, size, 8).run(sink, budget_options());
        EXPECT_TRUE(result.ok);
        EXPECT_TRUE(sink.received.empty());
        EXPECT_EQ(sink.finishes, 1);
        EXPECT_EQ(structure.release_calls, 0);
    }
}

TEST(ChunkStream, ProducerFailureCancelsWithoutFinish) {
    RecordingSink sink;
    ChunkStream stream([](ChunkSink&) { return make_error("producer gave up"); });
    auto result = stream.run(sink, budget_options());
    EXPECT_EQ(result.error, "producer gave up");
    EXPECT_EQ(sink.cancels, 1);
    EXPECT_EQ(sink.finishes, 0);
}

TEST(ChunkStream, DownstreamFailureStopsTheStream) {
    RecordingSink sink;
    sink.fail_at = 3;
    auto result = stream_of(100).run(sink, budget_options(0));
    EXPECT_EQ(result.error, "downstream refused");
    // The third push is counted although it was refused.
    EXPECT_EQ(sink.pushes, 3);  // records four and later never reach downstream
    EXPECT_EQ(sink.received.size(), 2u);
    // At least one, as the stream may cancel the sink more than once on this path.
    EXPECT_GE(sink.cancels, 1);
    EXPECT_EQ(sink.finishes, 0);
}

TEST(ChunkStream, DownstreamExceptionBecomesTheStreamFailure) {
    RecordingSink sink;
    sink.throw_at = 2;
    auto result = stream_of(100).run(sink, budget_options(0));
    EXPECT_EQ(result.error, "chunk stream consumer exception: downstream threw");
    EXPECT_EQ(sink.pushes, 2);
    EXPECT_GE(sink.cancels, 1);
    EXPECT_EQ(sink.finishes, 0);
}

TEST(ChunkStream, ProducerExceptionsBecomeFailures) {
    RecordingSink sink;
    ChunkStream standard([](ChunkSink&) -> Result<void> { throw std::runtime_error("abc"); });
    EXPECT_EQ(standard.run(sink, budget_options()).error, "chunk stream producer exception: abc");
    // A thrown int carries no message, so the error is the bare prefix without a colon.
    ChunkStream other([](ChunkSink&) -> Result<void> { throw 7; });
    EXPECT_EQ(other.run(sink, budget_options()).error, "chunk stream producer exception");
    EXPECT_EQ(sink.finishes, 0);
    // Both runs share the sink, one cancel from each.
    EXPECT_EQ(sink.cancels, 2);
}

// The producer returns ok after dropping the errors, so the failure has to come from what the sink
// refused. How many pushes fail depends on timing, since chunks can be queued before the refusal
// is known; the test asks only for at least one, each with the sink's own error.
TEST(ChunkStream, ProducerThatIgnoresAFailedPushStillFails) {
    RecordingSink sink;
    sink.fail_at = 1;
    std::vector<std::string> push_errors;
    ChunkStream stream([&](ChunkSink& queue) -> Result<void> {
        for (int i = 0; i < 20; ++i) {
            auto pushed = queue.push(StreamedChunk{ChunkPos{i, 0}, {}, {}});
            if (!pushed.ok) push_errors.push_back(pushed.error);
        }
        return make_ok();
    });
    auto result = stream.run(sink, budget_options(0));
    EXPECT_EQ(result.error, "downstream refused");
    ASSERT_FALSE(push_errors.empty());
    for (const auto& text : push_errors) EXPECT_EQ(text, "downstream refused");
    EXPECT_EQ(sink.finishes, 0);
}

TEST(ChunkStream, BatchCarriesBlockEntitiesAndReleasesCachesOnFailure) {
    class EntityStructure : public FakeStructure {
    public:
        // Column 0, 0 gets no entry in the map at all, and must come out with an empty entity
        // list.
        Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const override {
            BlockEntityMap map;
            for (const auto& pos : positions) {
                if (pos.x == 1) map[pos].push_back(BlockEntity{BlockPos{1, -64, 3}, {10, 0, 0, 0}});
            }
            return make_value(std::move(map));
        }
    };
    EntityStructure structure;
    RecordingSink sink;
    const std::vector<ChunkPos> positions{{0, 0}, {1, 0}};
    ASSERT_TRUE(produce_structure_batch(structure, positions, sink).ok);
    ASSERT_EQ(sink.received.size(), 2u);
    EXPECT_TRUE(sink.received[0].block_entities.empty());
    ASSERT_EQ(sink.received[1].block_entities.size(), 1u);
    EXPECT_EQ(sink.received[1].block_entities[0].position, (BlockPos{1, -64, 3}));
    // Subchunks are keyed by their height in units of 16 blocks: y -64 is subchunk -4.
    EXPECT_EQ(sink.received[1].data.subchunks.at(-4).layers[0][0], 100u);
    EXPECT_EQ(structure.release_calls, 1);

    structure.fail_get_chunks = "chunks unavailable";
    EXPECT_EQ(produce_structure_batch(structure, positions, sink).error, "chunks unavailable");
    // The count carries over from the first call, so 2 means the failed batch released its caches
    // as well.
    EXPECT_EQ(structure.release_calls, 2);
}

// A placement over a world's blocks streams every position: those the
// structure has nothing for as empty columns, after the delivered ones.
TEST(ChunkStream, EveryPositionStreamsTheUndeliveredAsEmptyColumns) {
    FakeStructure structure;
    structure.absent = {{1, 0}};
    const std::vector<ChunkPos> positions{{0, 0}, {1, 0}, {2, 0}};
    for (const StreamedPositions streamed : {StreamedPositions::delivered, StreamedPositions::every}) {
        RecordingSink sink;
        ASSERT_TRUE(produce_structure_batch(structure, positions, sink, streamed).ok);
        if (streamed == StreamedPositions::delivered) {
            EXPECT_EQ(sink.positions(), (std::vector<ChunkPos>{{0, 0}, {2, 0}}));
            continue;
        }
        // Column 1, 0 moves behind 2, 0 although it was asked for earlier, so callers cannot rely
        // on the order of positions.
        EXPECT_EQ(sink.positions(), (std::vector<ChunkPos>{{0, 0}, {2, 0}, {1, 0}}));
        EXPECT_EQ(sink.received[1].data.subchunks.size(), 1u);
        EXPECT_TRUE(sink.received[2].data.subchunks.empty());
    }
}

}  // namespace
}  // namespace korvel
