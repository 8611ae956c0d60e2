/*
 * Checks the recycling of subchunk memory: nodes freed with a chunk are kept and reused by later
 * chunks, up to a bound that follows the memory budgets of the calls running at the time. The kept
 * nodes outlive the chunks and would carry over between tests, so the tests call
 * release_recycled_subchunks to leave an empty store behind. Addresses, counts and fill values
 * then show that nodes are reused, come back without old contents and are never held by two
 * threads at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "core/chunk_placer.hpp"
#include "core/subchunk_allocator.hpp"
#include "core/value_types.hpp"
#include "platform/default_memory_budget.hpp"

namespace korvel {
namespace {

// The addresses may outlive the chunk, so callers may compare them but must never dereference
// them.
std::set<const SubChunkBlocks*> addresses_of(const ChunkData& chunk) {
    std::set<const SubChunkBlocks*> addresses;
    for (const auto& [key, blocks] : chunk.subchunks) addresses.insert(&blocks);
    return addresses;
}

TEST(SubChunkAllocator, FreedSubchunksServeTheNextChunks) {
    // Starts from an empty store, as the exact counts and addresses below depend on nothing being
    // left from earlier work.
    release_recycled_subchunks();
    std::set<const SubChunkBlocks*> first;
    {
        ChunkDataMap chunks;
        for (std::int32_t key = -4; key < -1; ++key) chunks[ChunkPos{0, 0}].subchunks[key].layers[0].fill(9);
        first = addresses_of(chunks[ChunkPos{0, 0}]);
    }
    EXPECT_EQ(recycled_subchunk_count(), 3u);
    ChunkData again;
    // Different keys from the freed ones, since a node is reused for its memory whatever key it
    // held. Taking all three back leaves the count at 0.
    for (std::int32_t key = 10; key < 13; ++key) again.subchunks[key];
    EXPECT_EQ(addresses_of(again), first);
    EXPECT_EQ(recycled_subchunk_count(), 0u);
    release_recycled_subchunks();
}

TEST(SubChunkAllocator, RecycledSubchunksStartAsAsked) {
    release_recycled_subchunks();
    {
        ChunkData dirty;
        for (std::int32_t key = 0; key < 2; ++key) {
            // Recognisable leftovers in both layers, so a reused node that was not reset fails the
            // checks below.
            dirty.subchunks[key].layers[0].fill(0xDEADBEEF);
            dirty.subchunks[key].layers[1].fill(0xFEEDFACE);
        }
    }
    ChunkData chunk;
    const SubChunkBlocks& zeroed = chunk.subchunks[0];
    // The reference taken for key 0 is read after this insertion, so adding a subchunk must not
    // move those already there. With the last argument false, only layer 0 gets the id 7 and layer
    // 1 has to be zeroed.
    const SubChunkBlocks& air = air_filled_subchunk(chunk, 1, 7, false);
    const auto all = [](const BlockLayer& layer, std::uint32_t v) {
        return std::all_of(layer.begin(), layer.end(), [v](std::uint32_t id) { return id == v; });
    };
    EXPECT_TRUE(all(zeroed.layers[0], 0) && all(zeroed.layers[1], 0));
    EXPECT_TRUE(all(air.layers[0], 7) && all(air.layers[1], 0));
    EXPECT_TRUE(all(air_filled_subchunk(chunk, 2, 5, true).layers[1], 5));
    release_recycled_subchunks();
}

TEST(SubChunkAllocator, KeepsAtMostTheBound) {
    release_recycled_subchunks();
    {
        ChunkData chunk;
        // The <= makes one subchunk more than the bound, so exactly one has to be freed instead of
        // kept.
        for (std::int32_t key = 0; key <= static_cast<std::int32_t>(kMaxRecycledSubChunks); ++key) chunk.subchunks[key];
    }
    EXPECT_EQ(recycled_subchunk_count(), kMaxRecycledSubChunks);
    release_recycled_subchunks();
    EXPECT_EQ(recycled_subchunk_count(), 0u);
}

// A call at a quarter of the default budget keeps a quarter of the nodes; a
// share that lowers the bound frees what is kept past it; calls at once add
// their shares; with none running the full bound holds again.
TEST(SubChunkAllocator, BoundFollowsTheBudgetsOfRunningCalls) {
    release_recycled_subchunks();
    const auto make_and_free = [](std::size_t count) {
        ChunkData chunk;
        for (std::int32_t key = 0; key < static_cast<std::int32_t>(count); ++key) chunk.subchunks[key];
    };
    make_and_free(kMaxRecycledSubChunks);
    EXPECT_EQ(recycled_subchunk_count(), kMaxRecycledSubChunks);
    {
        const RecycledSubChunkShare quarter(kDefaultSoftMemoryBudget / 4);
        EXPECT_EQ(recycled_subchunk_limit(), kMaxRecycledSubChunks / 4);
        // Creating the share already trims the full store to the new bound; it does not wait for
        // the next free.
        EXPECT_EQ(recycled_subchunk_count(), kMaxRecycledSubChunks / 4);
        make_and_free(kMaxRecycledSubChunks / 2);
        EXPECT_EQ(recycled_subchunk_count(), kMaxRecycledSubChunks / 4);
        {
            const RecycledSubChunkShare other(kDefaultSoftMemoryBudget / 2);
            // Shares add up: 1/4 + 1/2 = 3/4 of the nodes.
            EXPECT_EQ(recycled_subchunk_limit(), kMaxRecycledSubChunks * 3 / 4);
            const RecycledSubChunkShare large(4 * kDefaultSoftMemoryBudget);
            // The budget of four times the default would push the sum past the whole, so the limit
            // is capped at the full bound.
            EXPECT_EQ(recycled_subchunk_limit(), kMaxRecycledSubChunks);
        }
        // The two inner shares gave theirs back when their scope ended, leaving only the quarter.
        EXPECT_EQ(recycled_subchunk_limit(), kMaxRecycledSubChunks / 4);
    }
    EXPECT_EQ(recycled_subchunk_limit(), kMaxRecycledSubChunks);
    release_recycled_subchunks();
}

// Threads making and freeing chunks at once never share a subchunk.
TEST(SubChunkAllocator, ThreadsNeverShareASubchunk) {
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (std::uint32_t t = 0; t < failures.size(); ++t) {
        // t is captured by value because the loop variable changes while the thread runs. Each
        // thread writes only its own element of failures, so no lock is needed.
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 50; ++round) {
                ChunkData chunk;
                // The value is unique to thread and key, for example 2 * 16 + 3 = 35, so a
                // subchunk written by another thread is noticed.
                for (std::int32_t key = 0; key < 4; ++key) chunk.subchunks[key].layers[0].fill(t * 16 + static_cast<std::uint32_t>(key));
                // Gives other threads a chance to run between writing and checking, when a shared
                // node would be overwritten.
                std::this_thread::yield();
                for (const auto& [key, blocks] : chunk.subchunks) {
                    const std::uint32_t expected = t * 16 + static_cast<std::uint32_t>(key);
                    if (std::any_of(blocks.layers[0].begin(), blocks.layers[0].end(),
                                    [expected](std::uint32_t id) { return id != expected; }))
                        ++failures[t];
                }
            }
        });
    }
    // All threads must have finished before failures and the recycled count are read.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    // Four threads hold at most four subchunks each, so reuse keeps the total to 16; the exact
    // number depends on how their rounds overlapped.
    EXPECT_LE(recycled_subchunk_count(), 16u);
    release_recycled_subchunks();
}

}  // namespace
}  // namespace korvel
