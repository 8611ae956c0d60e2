/*
 * Checks how the plain numbers of a host call are turned into the options for opening a source and
 * for writing a conversion or a world. Requests are filled with distinct values, so a limit that
 * lands in the wrong field shows up, and the source and writer options of one request must agree
 * on their limits. The last part of each path is progress: the callbacks in the writer options
 * feed a reporter, which passes stage, done and total on to the host.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "api/call_options.hpp"
#include "boundary/progress_records.hpp"

namespace korvel {
namespace {

using testkit::record_progress;
using testkit::Report;

// 450 * 1,048,576 bytes, the budget used where a caller gives 0 or none.
constexpr std::uint64_t k450MiB = 471'859'200;

TEST(CallOptions, ReaderHandlesOpenWithDefaults) {
    const OpenOptions eager = reader_open_options(0);
    // A value other than 1 shows that nonzero counts as true.
    const OpenOptions lazy = reader_open_options(5);
    EXPECT_FALSE(eager.lazy);
    EXPECT_TRUE(lazy.lazy);
    EXPECT_FALSE(lazy.world_stream);
    EXPECT_EQ(lazy.limits.threads, 0u);
    EXPECT_EQ(lazy.limits.max_in_flight_chunks, 0u);
    EXPECT_EQ(lazy.limits.soft_memory_budget, k450MiB);
    EXPECT_TRUE(lazy.limits.allow_temporary_spool);
    EXPECT_TRUE(lazy.limits.temporary_directory.empty());
    EXPECT_EQ(lazy.limits.temporary_file_limit_bytes, 0u);
}

TEST(CallOptions, ReaderHandlesTakeTheBudgetGiven) {
    // A given budget is taken as it is, even one far below the default; only 0 is replaced.
    EXPECT_EQ(reader_open_options(0, 65536).limits.soft_memory_budget, 65536u);
    EXPECT_EQ(reader_open_options(1, 0).limits.soft_memory_budget, k450MiB);
    EXPECT_TRUE(reader_open_options(1, 65536).lazy);
}

TEST(CallOptions, ConversionBuildsSourceAndWriterOptions) {
    ConversionRequest r;
    r.threads = 3;
    r.mcf_clear_area = 0;
    // Also a flag, so 2 has to come out as true.
    r.mcf_single_chunk_batches = 2;
    r.soft_memory_budget = 0;
    // With no queue depth given, the writer takes the chunk window, 9, as its depth. Once the
    // depth is 4 further down, it wins over the window.
    r.queue_chunks = 0;
    r.max_in_flight_chunks = 9;
    r.allow_temporary_spool = 0;
    // A reporter without a host function must leave the callbacks empty, so the writer can tell
    // that nobody listens.
    ProgressReporter reporter(nullptr, nullptr);

    const OpenOptions open = conversion_open_options(r);
    EXPECT_FALSE(open.lazy);
    EXPECT_FALSE(open.world_stream);
    EXPECT_EQ(open.limits.threads, 3u);
    EXPECT_EQ(open.limits.max_in_flight_chunks, 9u);
    EXPECT_EQ(open.limits.soft_memory_budget, k450MiB);
    EXPECT_FALSE(open.limits.allow_temporary_spool);

    const ConversionOptions w = conversion_writer_options(r, reporter);
    EXPECT_EQ(w.limits.threads, 3u);
    EXPECT_EQ(w.queue_chunks, 9u) << "the window stands in for a queue depth of 0";
    EXPECT_FALSE(w.mcf_clear_area);
    EXPECT_TRUE(w.mcf_single_chunk_batches);
    EXPECT_EQ(w.limits.soft_memory_budget, k450MiB);
    EXPECT_EQ(w.limits.max_in_flight_chunks, 9u);
    EXPECT_FALSE(w.limits.allow_temporary_spool);
    EXPECT_TRUE(w.limits.temporary_directory.empty());
    EXPECT_EQ(w.limits.temporary_file_limit_bytes, 0u);
    EXPECT_FALSE(w.collect_profile);
    EXPECT_FALSE(w.callbacks.on_total) << "no host callback, no bindings";
    EXPECT_FALSE(w.callbacks.on_chunk);

    r.queue_chunks = 4;
    r.soft_memory_budget = 65536;
    const ConversionOptions given = conversion_writer_options(r, reporter);
    EXPECT_EQ(given.queue_chunks, 4u);
    EXPECT_EQ(given.limits.soft_memory_budget, 65536u);
}

TEST(CallOptions, ConversionCallbacksDriveStageTwo) {
    // The reporter reaches this list through a raw pointer, so it has to outlive the callback
    // calls.
    std::vector<Report> reports;
    ProgressReporter reporter(record_progress, &reports);
    const ConversionOptions w = conversion_writer_options(ConversionRequest{}, reporter);
    ASSERT_TRUE(w.callbacks.on_total && w.callbacks.on_chunk);
    EXPECT_FALSE(w.callbacks.on_profile);
    w.callbacks.on_total(2);
    w.callbacks.on_chunk();
    w.callbacks.on_chunk();
    // Only the first and last report are fixed; how many come in between is left open.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front(), (Report{2, 0, 2}));
    EXPECT_EQ(reports.back(), (Report{2, 2, 2}));
}

TEST(CallOptions, PlacementStreamsLazilyWithItsLimits) {
    PlacementRequest r;
    r.threads = 2;
    r.soft_memory_budget = 0;
    r.max_in_flight_chunks = 16;
    r.allow_temporary_spool = 0;
    std::vector<Report> reports;
    ProgressReporter reporter(record_progress, &reports);

    const OpenOptions open = placement_open_options(r);
    // Unlike a conversion, a placement opens its source lazily and as a world stream.
    EXPECT_TRUE(open.lazy);
    EXPECT_TRUE(open.world_stream);
    EXPECT_EQ(open.limits.threads, 2u);
    EXPECT_EQ(open.limits.max_in_flight_chunks, 16u);
    EXPECT_EQ(open.limits.soft_memory_budget, k450MiB);
    EXPECT_FALSE(open.limits.allow_temporary_spool);

    const WorldWriteOptions c = placement_write_options(r, reporter);
    EXPECT_EQ(c.limits.threads, 2u);
    EXPECT_EQ(c.limits.max_in_flight_chunks, 16u);
    EXPECT_EQ(c.limits.soft_memory_budget, k450MiB);
    EXPECT_FALSE(c.limits.allow_temporary_spool);
    EXPECT_TRUE(c.limits.temporary_directory.empty());
    EXPECT_EQ(c.limits.temporary_file_limit_bytes, 0u);
    EXPECT_FALSE(c.on_profile);
    ASSERT_TRUE(c.on_total);
    // The total gives the opening report with done 0, and the single chunk then completes stage 3
    // at 1 of 1.
    c.on_total(1);
    c.on_chunk();
    EXPECT_EQ(reports, (std::vector<Report>{{3, 0, 1}, {3, 1, 1}}));
}

}  // namespace
}  // namespace korvel
