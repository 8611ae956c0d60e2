/*
 * Moves chunks from the hot cache to the world database in stages. A batch leaves the cache and is
 * encoded on a worker, finished jobs are collected in submission order into the cold cache, and
 * payloads that cache gives up are written out. Only the encoding runs on the pool; counters, cold
 * cache and database writes belong to the calling thread and take no lock. drain_saves has to end
 * the replay, since payloads may sit unwritten in the cold cache until then.
 */
#include "formats/bdx/bdx_save_pipeline.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "core/elapsed_time.hpp"
#include "world/bedrock_world_adapter.hpp"

namespace korvel {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

BdxSavePipeline::BdxSavePipeline(BedrockWorldAdapter& world, BdxSaveSettings save_settings,
                                 BdxStreamCounters& call_counters)
    : adapter(world),
      settings(save_settings),
      counters(call_counters),
      cold(save_settings.cold_capacity),
      pool(save_settings.save_workers, save_settings.save_workers) {}

Result<void> BdxSavePipeline::flush_oldest_chunks(BdxChunkCache& cache, std::size_t n) {
    if (n == 0 || cache.empty()) return make_ok();
    const std::vector<ChunkPos> oldest = cache.oldest(n);
    return submit_chunk_save(cache, oldest);
}

Result<void> BdxSavePipeline::submit_chunk_save(BdxChunkCache& cache, std::span<const ChunkPos> positions) {
    if (positions.empty()) return make_ok();
    // Bounds the chunk data held by jobs: with two workers and two saves pending, a third submit
    // first waits for the oldest. This comes before any chunk leaves the cache, so a failure here
    // leaves them all hot.
    if (pending.size() >= settings.save_workers) {
        if (Result<void> collected = collect_oldest_save(); !collected.ok) return collected;
    }
    PendingSave save;
    auto batch = std::make_shared<ChunkBatch>();
    for (const ChunkPos& pos : positions) {
        ChunkData data;
        if (!cache.take(pos, data)) continue;
        save.chunks.insert(pos);
        for (const auto& [y, blocks] : data.subchunks) save.subchunks.push_back({pos.x, y, pos.z});
        batch->emplace_back(pos, std::move(data));
    }
    if (batch->empty()) return make_ok();
    try {
        // The job shares ownership of the batch, so the chunks outlive this call. The adapter is
        // only pointed to and must outlive the pool.
        const BedrockWorldAdapter* world = &adapter;
        save.outcome = pool.submit([world, batch] { return run_chunk_save(*world, *batch); });
    } catch (const std::exception& failure) {
        return make_error(std::string("BDX 流式异步保存 chunk 失败: ") + failure.what());
    }
    ++counters.save_batches;
    pending.push_back(std::move(save));
    return make_ok();
}

// Runs on a worker and touches no member of the pipeline. The writes point into the batch, which
// must stay unchanged while encoding. Database time is 0 because the writing happens later, in
// write_payloads.
BdxSavePipeline::SaveOutcome BdxSavePipeline::run_chunk_save(const BedrockWorldAdapter& adapter,
                                                             const ChunkBatch& batch) {
    std::vector<ChunkWrite> writes;
    writes.reserve(batch.size());
    for (const auto& [pos, data] : batch) writes.push_back({pos, &data});
    const Clock::time_point start = Clock::now();
    Result<std::vector<EncodedSubChunkData>> encoded = adapter.encode_chunks(writes);
    const std::uint64_t elapsed = nanoseconds_since(start);
    if (!encoded.ok) return {false, std::move(encoded.error), {}, elapsed, 0};
    return {true, {}, std::move(encoded.value), elapsed, 0};
}

Result<void> BdxSavePipeline::collect_oldest_save() {
    if (pending.empty()) return make_ok();
    const Clock::time_point wait_start = Clock::now();
    SaveOutcome outcome;
    try {
        // get rethrows what the job threw; outcome then keeps ok = false, so the check below
        // handles both kinds of failure.
        outcome = pending.front().outcome.get();
    } catch (const std::exception& failure) {
        outcome.error = failure.what();
    }
    counters.save_wait_ns += nanoseconds_since(wait_start);
    counters.encode_ns += outcome.encode_ns;
    counters.db_save_ns += outcome.database_ns;
    counters.save_ns += outcome.encode_ns + outcome.database_ns;
    if (!outcome.ok) {
        // A failed job is removed too, so the next call goes on to the following one.
        pending.pop_front();
        return make_error("BDX 流式异步保存 chunk 失败: " + outcome.error);
    }
    // The keys are noted before the loop below moves the payloads away.
    for (const EncodedSubChunkData& payload : outcome.payloads) flushed_subchunks.insert({payload.x, payload.y, payload.z});
    std::vector<EncodedSubChunkData> writes;
    for (EncodedSubChunkData& payload : outcome.payloads) cold.put(std::move(payload), writes);
    Result<void> written = write_payloads(std::move(writes), "BDX 流式保存冷缓存 payload 失败: ");
    pending.pop_front();
    return written;
}

// Sizes are summed before the move empties the list. The time goes into both db_save_ns and
// save_ns, so 2 ms of encoding and 3 ms of writing make a save_ns of 5 ms. A failed write is
// counted as well.
Result<void> BdxSavePipeline::write_payloads(std::vector<EncodedSubChunkData> payloads, const char* failure_prefix) {
    if (payloads.empty()) return make_ok();
    for (const EncodedSubChunkData& payload : payloads) counters.payload_bytes += payload.payload.size();
    const Clock::time_point start = Clock::now();
    Result<void> saved = adapter.save_subchunk_payloads(std::move(payloads));
    const std::uint64_t elapsed = nanoseconds_since(start);
    counters.db_save_ns += elapsed;
    counters.save_ns += elapsed;
    ++counters.db_writes;
    if (!saved.ok) return make_error(failure_prefix + saved.error);
    return make_ok();
}

// The order matters because each stage feeds the next: flushing adds pending jobs, and collecting
// them adds cold payloads. flush_batch must be at least 1, as a flush of 0 chunks would never
// empty the cache.
BdxDrainResult BdxSavePipeline::drain_saves(BdxChunkCache& cache) {
    while (!cache.empty()) {
        if (Result<void> flushed = flush_oldest_chunks(cache, settings.flush_batch); !flushed.ok) {
            return {std::move(flushed), "encode/leveldb"};
        }
    }
    while (!pending.empty()) {
        if (Result<void> collected = collect_oldest_save(); !collected.ok) return {std::move(collected), "encode/leveldb"};
    }
    while (!cold.empty()) {
        std::vector<EncodedSubChunkData> batch = cold.next_drain_batch();
        if (Result<void> written = write_payloads(std::move(batch), "BDX 流式保存剩余冷缓存 payload 失败: ");
            !written.ok) {
            return {std::move(written), "leveldb write"};
        }
    }
    return {make_ok(), {}};
}

// The index tells how far to collect: a result of 2 means three calls of collect_oldest_save
// complete that save.
std::ptrdiff_t BdxSavePipeline::pending_save_of(ChunkPos pos) const {
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (pending[i].chunks.count(pos) != 0) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

}  // namespace korvel
