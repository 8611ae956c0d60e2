/*
 * Follows progress from the places that count work to the callback a host receives.
 * `ProgressReporter` turns stage starts, ticks and completions into calls of stage, done and
 * total, and holds back ticks that come too quickly. `OutputProgress` adds up the pieces a writer
 * reports from its threads. `ProgressStructure` wraps a structure and ticks for chunks as they are
 * read, while passing the operations on. `CallLog`, `TickCounter` and `RecordingStructure` stand
 * at the two ends and record what arrives, so the tests can compare counts, order and overlap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/output_progress.hpp"
#include "core/progress_reporter.hpp"
#include "core/progress_structure.hpp"
#include "fake_structure.hpp"

namespace korvel {
namespace {

using Call = std::tuple<int, std::uint64_t, std::uint64_t>;

// Receives the reporter's calls through a plain function pointer, with the log itself passed as
// `self`. It must outlive the reporter's last call. The tests read `calls` without the mutex,
// which is sound once the ticking threads are joined.
struct CallLog {
    std::mutex mutex;
    std::vector<Call> calls;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};

    static void record(void* self, std::uint8_t stage, std::uint64_t done, std::uint64_t total) {
        auto& log = *static_cast<CallLog*>(self);
        // `fetch_add` returns the value from before, so anything but 0 means another call is still
        // inside. The flag stays set once raised, and the mutex is taken later so that it cannot
        // hide the overlap by making calls queue first.
        if (log.inside.fetch_add(1) != 0) log.overlapped = true;
        {
            std::lock_guard<std::mutex> lock(log.mutex);
            log.calls.emplace_back(stage, done, total);
        }
        log.inside.fetch_sub(1);
    }
};

// A stage with a total of 1 gives exactly two calls, its start at 0 and its completion at 1, with
// nothing in between and no extra call when the next stage begins.
TEST(ProgressReporter, StageStartsAndCompletions) {
    CallLog log;
    ProgressReporter reporter(&CallLog::record, &log);
    reporter.begin_stage(0, 1);
    reporter.complete_stage(0);
    reporter.begin_stage(1, 1);
    reporter.complete_stage(1);
    EXPECT_EQ(log.calls, (std::vector<Call>{{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}}));
}

TEST(ProgressReporter, TicksAreThrottledExceptAtTenthsAndTheTotal) {
    CallLog log;
    ProgressReporter reporter(&CallLog::record, &log);
    // The start is reported at once as 0 of 30, the one call in the log until the third tick. A
    // tenth of 30 is 3, so counts 1 and 2 are held back.
    reporter.begin_stage(2, 30);
    reporter.tick(2);
    reporter.tick(2);  // both within 100 ms of the stage start and short of a tenth
    EXPECT_EQ(log.calls.size(), 1u);
    reporter.tick(2);  // reaches the first tenth
    EXPECT_EQ(log.calls.back(), (Call{2, 3, 30}));
    // Three ticks are done, so these 27 bring the count to 30. The next tick makes 31, which is
    // passed on as it is and not cut to the total.
    for (int i = 3; i < 30; ++i) reporter.tick(2);  // reaches the total
    reporter.tick(2);                                // beyond it
    EXPECT_EQ(log.calls.back(), (Call{2, 31, 30}));
    EXPECT_EQ(log.calls[log.calls.size() - 2], (Call{2, 30, 30}));
    std::this_thread::sleep_for(ProgressReporter::kReportInterval + std::chrono::milliseconds(5));
    reporter.begin_stage(3, 100);
    // Once the interval has passed, a count of 1 in 100 goes through although the first tenth is
    // only at 10.
    std::this_thread::sleep_for(ProgressReporter::kReportInterval + std::chrono::milliseconds(5));
    reporter.tick(3);
    EXPECT_EQ(log.calls.back(), (Call{3, 1, 100}));
}

// However fast the ticks come, the first count of each tenth of the total is
// passed on; a host printing a line per tenth gets all ten.
TEST(ProgressReporter, EveryTenthOfAStageIsPassedOn) {
    CallLog log;
    ProgressReporter reporter(&CallLog::record, &log);
    constexpr std::uint64_t kTotal = 1000;
    reporter.begin_stage(2, kTotal);
    for (std::uint64_t i = 0; i < kTotal; ++i) reporter.tick(2);
    for (std::uint64_t tenth = 1; tenth <= 10; ++tenth) {
        const Call first_of_tenth{2, tenth * kTotal / 10, kTotal};
        // Looks for each expected call instead of comparing the whole log, because a slow run may
        // add reports made when the interval ran out.
        EXPECT_NE(std::find(log.calls.begin(), log.calls.end(), first_of_tenth), log.calls.end()) << tenth;
    }
}

// A stage counted in units passes on the first count past each tenth it
// reaches, and the next stage starts counting tenths afresh.
TEST(ProgressReporter, UnitStagesPassOnEachTenthTheyReach) {
    CallLog log;
    ProgressReporter reporter(&CallLog::record, &log);
    const StageProgress output = reporter.unit_stage(7);
    // Steps of 3 seldom land on a tenth: with 140 the first tenth is at 14 and the first count
    // past it is 15. The last counts, 138 of 140 and 69 of 70, both fall in tenth 9, so a tenth of
    // 10 is never reached and the expected list ends at 9.
    for (const std::uint64_t total : {140, 70}) {
        output(0, total);
        for (std::uint64_t done = 3; done <= total; done += 3) output(done, total);
        std::vector<std::uint64_t> tenths;
        for (const Call& call : log.calls) {
            // Skips the opening call with 0 done, which belongs to no tenth, and any call made for
            // a different total.
            if (std::get<2>(call) != total || std::get<1>(call) == 0) continue;
            const std::uint64_t tenth = std::get<1>(call) * 10 / total;
            // Counts short of a tenth pass only when 100 ms have gone by.
            if (tenth != 0 && (tenths.empty() || tenths.back() != tenth)) tenths.push_back(tenth);
        }
        EXPECT_EQ(tenths, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9})) << total;
        log.calls.clear();
    }
}

// A writer's pieces, reported from several threads, add up to the total.
TEST(OutputProgress, PiecesFromSeveralThreadsAddUpToTheTotal) {
    // Guards `reports`, since `on_output` runs on whichever thread advances.
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    ConversionCallbacks callbacks;
    callbacks.on_output = [&](std::uint64_t done, std::uint64_t total) {
        std::lock_guard<std::mutex> lock(mutex);
        reports.emplace_back(done, total);
    };
    constexpr int kThreads = 4;
    constexpr int kPieces = 250;
    constexpr std::uint64_t kTotal = 3 * kThreads * kPieces;
    OutputProgress progress(callbacks, kTotal);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPieces; ++i) progress.advance(3);
        });
    }
    for (auto& thread : threads) thread.join();
    progress.advance(0);  // nothing done, nothing said
    // One report for each of the 1000 advances plus the opening one at 0. An extra report for
    // `advance(0)` would make it 1002.
    ASSERT_EQ(reports.size(), static_cast<std::size_t>(kThreads * kPieces + 1));
    EXPECT_EQ(reports.front(), (std::pair<std::uint64_t, std::uint64_t>{0, kTotal}));
    std::vector<std::uint64_t> counts;
    for (const auto& report : reports) counts.push_back(report.first);
    // Reports may arrive out of order, so only the set of counts is fixed: sorted, they must be 0,
    // 3, 6 up to 3000. A lost or doubled addition would leave a gap or a repeat.
    std::sort(counts.begin(), counts.end());
    for (std::size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], 3 * i);
}

TEST(OutputProgress, WithoutAnObserverNothingIsCalled) {
    OutputProgress progress(ConversionCallbacks{}, 10);
    progress.advance(10);  // must not call an empty function
}

// A total of 0 has no tenths to reach. The first tick is already beyond it and must be passed on
// at once as 1 of 0, without dividing by the total or waiting for the interval.
TEST(ProgressReporter, ZeroTotalReportsTheFirstTick) {
    CallLog log;
    ProgressReporter reporter(&CallLog::record, &log);
    reporter.begin_stage(2, 0);
    reporter.tick(2);
    EXPECT_EQ(log.calls.back(), (Call{2, 1, 0}));
}

// A null function makes stage calls do nothing. Binding then leaves both callbacks empty, so code
// that tests them before calling skips the progress work altogether.
TEST(ProgressReporter, WithoutCallbackNothingIsBound) {
    ProgressReporter reporter(nullptr, nullptr);
    reporter.begin_stage(2, 5);
    reporter.tick(2);
    reporter.complete_stage(2);
    ConversionCallbacks callbacks;
    reporter.bind_chunk_stage(callbacks, 2);
    EXPECT_FALSE(callbacks.on_total);
    EXPECT_FALSE(callbacks.on_chunk);
}

// `on_total` begins the bound stage and each `on_chunk` is one tick of it. The second of two
// chunks reaches the total and is therefore reported without waiting.
TEST(ProgressReporter, BoundCallbacksDriveTheChunkStage) {
    CallLog log;
    ProgressReporter reporter(&CallLog::record, &log);
    ConversionCallbacks callbacks;
    reporter.bind_chunk_stage(callbacks, 3);
    callbacks.on_total(2);
    callbacks.on_chunk();
    callbacks.on_chunk();
    EXPECT_EQ(log.calls.front(), (Call{3, 0, 2}));
    EXPECT_EQ(log.calls.back(), (Call{3, 2, 2}));
}

TEST(ProgressReporter, ConcurrentTicksAreCountedOnceAndSerialised) {
    CallLog log;
    ProgressReporter reporter(&CallLog::record, &log);
    constexpr int kThreads = 8;
    constexpr int kTicks = 2000;
    reporter.begin_stage(2, kThreads * kTicks);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kTicks; ++i) reporter.tick(2);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(log.overlapped.load());
    // The final count of 16000 must also be the last call made. If counting and reporting were not
    // done as one step, a thread with a lower count could report after it.
    EXPECT_EQ(log.calls.back(), (Call{2, kThreads * kTicks, kThreads * kTicks}));
}

// Records every operation that reaches it, and delivers chunks and palettes
// by its own visits so the wrapper must not fall back to slower paths.
class RecordingStructure : public frame_test::FakeStructure {
public:
    Result<ChunkDataMap> get_chunks_primary_layer(std::span<const ChunkPos> positions) const override {
        // Noted first, then answered by the base class's `get_chunks`, so `absent` and
        // `fail_get_chunks` apply to this read too. Plain `get_chunks` calls leave no note.
        note("get_chunks_primary_layer");
        return FakeStructure::get_chunks(positions);
    }
    Result<void> visit_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const override {
        note("visit_chunks");
        // Checked before anything is delivered, so an empty visitor gives an error even for an
        // empty list of positions.
        if (!visitor) return make_error("chunk visitor is empty");
        return deliver(positions, [&](ChunkPos pos) {
            ChunkData data;
            return visitor(pos, data);
        });
    }
    Result<void> visit_chunk_palettes(std::span<const ChunkPos> positions,
                                      const ChunkPaletteVisitor& visitor) const override {
        note("visit_chunk_palettes");
        return deliver(positions, [&](ChunkPos pos) { return visitor(pos, {}); });
    }
    // Loops by itself and not through `deliver`, so `deliver_count` and `source_delay_ms` have no
    // effect on it. The first failing visitor ends the visit with its own result.
    Result<void> visit_chunk_nbt(std::span<const ChunkPos> positions, const ChunkNbtVisitor& visitor) const override {
        note("visit_chunk_nbt");
        for (const auto& pos : positions) {
            auto result = visitor(pos, {});
            if (!result.ok) return result;
        }
        return make_ok();
    }
    Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const override {
        note("get_block_entities");
        return FakeStructure::get_block_entities(positions);
    }
    void release_caches() const override { note("release_caches"); }
    std::size_t preferred_chunk_batch() const override {
        note("preferred_chunk_batch");
        return 64;
    }
    Result<void> write_to_world(WorldTarget&, SubChunkPos origin, WorldWriteOptions callbacks) const override {
        note("write_to_world");
        // Announces the origin's y as the total, so a single number shows that both the origin and
        // the callbacks came through: y = 9 must be announced as 9.
        if (callbacks.on_total) callbacks.on_total(static_cast<std::uint64_t>(origin.y));
        return make_ok();
    }
    Result<void> read_from_world(WorldSource&, BlockBox, ConversionCallbacks) override {
        note("read_from_world");
        return make_error("RecordingStructure 不支持从世界读取");
    }

    // Const so that the const reads can use it, which is why the mutex and the list are mutable.
    void note(const std::string& what) const {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(what);
    }

    std::size_t deliver_count = SIZE_MAX;  // deliveries before the visit stops successfully
    // Slept before each delivery and outside the visitor, so it stands for time spent by the
    // source.
    std::size_t source_delay_ms = 0;
    mutable std::mutex mutex;
    mutable std::vector<std::string> calls;

private:
    // Hands the positions to `one` in order. Reaching `deliver_count` ends the visit early but
    // still with success, as a source that skips chunks would; a failing visitor ends it with that
    // visitor's result.
    template <typename Deliver>
    Result<void> deliver(std::span<const ChunkPos> positions, Deliver&& one) const {
        std::size_t delivered = 0;
        for (const auto& pos : positions) {
            if (delivered == deliver_count) break;
            if (source_delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(source_delay_ms));
            auto result = one(pos);
            if (!result.ok) return result;
            ++delivered;
        }
        return make_ok();
    }
};

// Counts chunk ticks. The callback captures `this`, so the counter must stay alive and in place as
// long as anything holds the callbacks; the tests declare it before the wrapper for that reason.
// The other callbacks stay empty.
struct TickCounter {
    std::atomic<int> ticks{0};
    ConversionCallbacks callbacks() {
        ConversionCallbacks c;
        c.on_chunk = [this] { ++ticks; };
        return c;
    }
};

// Positions (0,0) to (count - 1, 0). A span over the returned temporary is valid until the end of
// the full expression, which is enough for calls that are done with it when they return.
std::vector<ChunkPos> row(int count) {
    std::vector<ChunkPos> positions;
    for (int i = 0; i < count; ++i) positions.push_back(ChunkPos{i, 0});
    return positions;
}

TEST(ProgressStructure, MapReadsTickPerRequestedPosition) {
    RecordingStructure inner;
    TickCounter counter;
    ProgressStructure wrapped(inner, counter.callbacks());
    // The repeated position separates the two ways of counting: the map holds 2 chunks, but 3
    // positions were asked for and 3 ticks are due. Counting map entries would leave a stage short
    // of its total.
    const std::vector<ChunkPos> positions{{0, 0}, {0, 0}, {1, 0}};
    auto chunks = wrapped.get_chunks(positions);
    ASSERT_TRUE(chunks.ok);
    EXPECT_EQ(chunks.value.size(), 2u);
    EXPECT_EQ(counter.ticks, 3);
    ASSERT_TRUE(wrapped.get_chunks_primary_layer(positions).ok);
    EXPECT_EQ(counter.ticks, 6);
    // A failed read adds no ticks and its error text comes back unchanged, so the count stays at
    // the 6 from the two reads before.
    inner.fail_get_chunks = "nope";
    EXPECT_EQ(wrapped.get_chunks(positions).error, "nope");
    EXPECT_EQ(counter.ticks, 6);
}

// A writer's look aside its walk (a chest's partner in a chunk row it has not
// reached) reads the wrapped structure, so it never counts as a chunk done:
// such looks made the Schem writers' stage pass its total.
TEST(ProgressStructure, LooksAsideTheWalkReadTheWrappedStructureUncounted) {
    RecordingStructure inner;
    TickCounter counter;
    ProgressStructure wrapped(inner, counter.callbacks());
    const IStructure& aside = wrapped.uncounted_reads();
    // Compares addresses: reads aside must go to the wrapped structure itself, not to a copy or a
    // second wrapper that could tick.
    EXPECT_EQ(&aside, &inner);
    ASSERT_TRUE(aside.get_chunks_primary_layer(row(2)).ok);
    EXPECT_EQ(counter.ticks, 0);
    ASSERT_TRUE(wrapped.get_chunks(row(2)).ok);
    EXPECT_EQ(counter.ticks, 2);
}

TEST(ProgressStructure, VisitsTickDeliveriesThenTheUndeliveredRest) {
    RecordingStructure inner;
    // The source stops after 3 of 5 positions and reports success. The wrapper must then add the 2
    // missing ticks itself, or a stage with absent chunks would never reach its total.
    inner.deliver_count = 3;
    TickCounter counter;
    ProgressStructure wrapped(inner, counter.callbacks());
    int during = 0;
    auto result = wrapped.visit_chunks(row(5), [&](ChunkPos, const ChunkData&) {
        // Overwritten by each visitor, so it keeps the count seen by the third and last one, when
        // two deliveries had been ticked.
        during = counter.ticks;
        return make_ok();
    });
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(during, 2);  // the tick of a delivery follows its visitor
    EXPECT_EQ(counter.ticks, 5);

    counter.ticks = 0;
    result = wrapped.visit_chunk_palettes(row(5), [](ChunkPos, std::span<const SubChunkPaletteData>) {
        return make_ok();
    });
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(counter.ticks, 5);
}

TEST(ProgressStructure, FailedDeliveryTicksOnlyForEarlierOnes) {
    RecordingStructure inner;
    TickCounter counter;
    ProgressStructure wrapped(inner, counter.callbacks());
    int calls = 0;
    auto result = wrapped.visit_chunks(row(5), [&](ChunkPos, const ChunkData&) {
        // The third visitor fails, so the first two deliveries tick and the third does not. The
        // undelivered rest is not made up either, since that belongs to a successful visit.
        return ++calls == 3 ? make_error("writer failed") : make_ok();
    });
    EXPECT_EQ(result.error, "writer failed");
    EXPECT_EQ(counter.ticks, 2);
}

// Chunk stages count chunks, and a writer may read the same positions again for their block
// entities. Ticks here would count those positions twice.
TEST(ProgressStructure, BlockEntityReadsNeverTick) {
    RecordingStructure inner;
    TickCounter counter;
    ProgressStructure wrapped(inner, counter.callbacks());
    ASSERT_TRUE(wrapped.get_block_entities(row(4)).ok);
    ASSERT_TRUE(wrapped.visit_chunk_nbt(row(4), [](ChunkPos, std::span<const BlockEntity>) { return make_ok(); }).ok);
    EXPECT_EQ(counter.ticks, 0);
}

// The wrapper puts its own callable round a visitor in order to tick after it. Doing that to an
// empty visitor would make it look filled and get past the source's check, so emptiness has to be
// passed on for these errors to appear.
TEST(ProgressStructure, EmptyVisitorsReachTheSourceAsEmpty) {
    frame_test::FakeStructure inner;
    ProgressStructure wrapped(inner, ConversionCallbacks{});
    EXPECT_EQ(wrapped.visit_chunks(row(1), ChunkVisitor{}).error, "chunk visitor is empty");
    EXPECT_EQ(wrapped.visit_chunk_nbt(row(1), ChunkNbtVisitor{}).error, "chunk NBT visitor is empty");
    EXPECT_EQ(wrapped.visit_chunk_palettes(row(1), ChunkPaletteVisitor{}).error, "chunk palette visitor is empty");
}

TEST(ProgressStructure, ForwardsEveryOperation) {
    class NullTarget : public WorldTarget {
    public:
        Result<void> save_chunk(ChunkPos, const ChunkData&) override { return make_ok(); }
        Result<void> save_chunks(std::span<const ChunkWrite>) override { return make_ok(); }
        Result<void> save_block_entities(ChunkPos, std::span<const BlockEntity>) override { return make_ok(); }
    };
    class NullSource : public WorldSource {
    public:
        Result<ChunkData> load_chunk(ChunkPos) override { return make_value(ChunkData{}); }
        Result<std::vector<BlockEntity>> load_block_entities(ChunkPos) override {
            return make_value(std::vector<BlockEntity>{});
        }
    };
    RecordingStructure inner;
    ProgressStructure wrapped(inner, ConversionCallbacks{});  // no callbacks: nothing ticks, all still forwards
    EXPECT_EQ(wrapped.id(), 5);
    EXPECT_EQ(wrapped.name(), "MCStructure");
    wrapped.set_offset(BlockPos{1, 2, 3});
    // Read from the inner structure first, which shows that the wrapper passes the offset on and
    // does not merely remember it.
    EXPECT_EQ(inner.offset(), (BlockPos{1, 2, 3}));
    EXPECT_EQ(wrapped.offset(), (BlockPos{1, 2, 3}));
    EXPECT_EQ(wrapped.size(), inner.size());
    EXPECT_TRUE(wrapped.read("unused").ok);
    EXPECT_EQ(wrapped.count_non_air_blocks().value, 42u);
    EXPECT_EQ(wrapped.preferred_chunk_batch(), 64u);
    wrapped.release_caches();
    const auto positions = row(2);
    ASSERT_TRUE(wrapped.get_chunks_primary_layer(positions).ok);
    ASSERT_TRUE(wrapped.visit_chunks(positions, [](ChunkPos, const ChunkData&) { return make_ok(); }).ok);
    ASSERT_TRUE(wrapped
                    .visit_chunk_palettes(positions,
                                          [](ChunkPos, std::span<const SubChunkPaletteData>) { return make_ok(); })
                    .ok);
    ASSERT_TRUE(wrapped.visit_chunk_nbt(positions, [](ChunkPos, std::span<const BlockEntity>) { return make_ok(); }).ok);
    ASSERT_TRUE(wrapped.get_block_entities(positions).ok);

    NullTarget target;
    std::uint64_t announced = 0;
    WorldWriteOptions world_callbacks;
    world_callbacks.on_total = [&](std::uint64_t n) { announced = n; };
    EXPECT_TRUE(wrapped.write_to_world(target, SubChunkPos{0, 9, 0}, world_callbacks).ok);
    EXPECT_EQ(announced, 9u);  // the call's own callbacks reach the source
    NullSource source;
    EXPECT_EQ(wrapped.read_from_world(source, BlockBox{}, ConversionCallbacks{}).error,
              "RecordingStructure 不支持从世界读取");

    // The whole sequence must match, so each operation has to arrive once, under its own name and
    // in call order. A wrapper that built a visit out of another read would show up as a different
    // entry. The operations without a note, such as `id` and `size`, are checked by their values
    // above.
    const std::vector<std::string> expected{"preferred_chunk_batch", "release_caches", "get_chunks_primary_layer",
                                            "visit_chunks",          "visit_chunk_palettes", "visit_chunk_nbt",
                                            "get_block_entities",    "write_to_world",  "read_from_world"};
    EXPECT_EQ(inner.calls, expected);
}

TEST(ProgressStructure, ReadTimeExcludesTheWritersVisitor) {
    RecordingStructure inner;
    // Ten deliveries of at least 1 ms each give the lower bound of 10,000,000 ns checked below, as
    // `sleep_for` does not return early.
    inner.source_delay_ms = 1;
    ProgressStructure wrapped(inner, ConversionCallbacks{});
    using Clock = std::chrono::steady_clock;
    Clock::duration visitor_time{};
    const auto start = Clock::now();
    auto result = wrapped.visit_chunks(row(10), [&](ChunkPos, const ChunkData&) {
        const auto entered = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Adds up the visitor's time from inside, about 200 ms over ten calls. That dwarfs the 10
        // ms of source delay, so visitor time wrongly counted as reading would push the sum well
        // past the elapsed time.
        visitor_time += Clock::now() - entered;
        return make_ok();
    });
    const auto elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    ASSERT_TRUE(result.ok);
    const auto visitor_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(visitor_time).count();
    EXPECT_GE(wrapped.chunk_read_ns(), 10'000'000u);
    // Counting the visitor as reading would make the two overlap past the elapsed time,
    // however loaded the machine is.
    EXPECT_LE(wrapped.chunk_read_ns() + static_cast<std::uint64_t>(visitor_ns), static_cast<std::uint64_t>(elapsed_ns));
    // Chunk and block entity reads are timed apart, and a visit of chunks must leave the second
    // figure at zero.
    EXPECT_EQ(wrapped.entity_read_ns(), 0u);
}

}  // namespace
}  // namespace korvel
