#pragma once
// What happens to a chunk once it leaves the BDX world stream's chunk cache:
// its subchunks are encoded on a worker pool, the payloads pass through the
// cold cache and what overflows it is written to the database on the calling
// thread. Every subchunk that left is remembered so the stream reloads it.
#include <cstdint>
#include <deque>
#include <future>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/thread_pool.hpp"
#include "core/value_types.hpp"
#include "formats/bdx/bdx_chunk_cache.hpp"
#include "formats/bdx/bdx_cold_cache.hpp"
#include "platform/result.hpp"

namespace korvel {

class BedrockWorldAdapter;

// Counters of one streaming call, nanoseconds for times.
struct BdxStreamCounters {
    std::uint64_t save_batches = 0;
    std::uint64_t reloads = 0;
    std::uint64_t encode_ns = 0;
    std::uint64_t db_save_ns = 0;
    std::uint64_t save_ns = 0;
    std::uint64_t save_wait_ns = 0;
    std::uint64_t reload_ns = 0;
    std::uint64_t db_load_ns = 0;
    std::uint64_t decode_ns = 0;
    std::uint64_t block_write_ns = 0;
    std::uint64_t cold_hits = 0;
    std::uint64_t cold_misses = 0;
    std::uint64_t payload_bytes = 0;
    std::uint64_t db_writes = 0;
};

struct BdxSaveSettings {
    std::uint64_t save_workers = 1;
    std::uint64_t flush_batch = 1;
    std::uint64_t cold_capacity = 0;
};

// A drain's failure names the stage it failed in.
struct BdxDrainResult {
    Result<void> result;
    std::string stage;
};

class BdxSavePipeline {
public:
    BdxSavePipeline(BedrockWorldAdapter& adapter, BdxSaveSettings settings, BdxStreamCounters& counters);

    // Evicts the n least recently used chunks of the cache.
    Result<void> flush_oldest_chunks(BdxChunkCache& cache, std::size_t n);
    // Moves the hot ones of these chunks into a new save job.
    Result<void> submit_chunk_save(BdxChunkCache& cache, std::span<const ChunkPos> positions);
    // Completes the oldest pending save.
    Result<void> collect_oldest_save();
    // After the replay: every hot chunk saved, every job collected, the cold cache written.
    BdxDrainResult drain_saves(BdxChunkCache& cache);

    bool was_flushed(const SubChunkPos& key) const { return flushed_subchunks.count(key) != 0; }
    std::optional<std::vector<std::uint8_t>> take_cold_payload(const SubChunkPos& key) { return cold.take(key); }
    // Position from the oldest of the first pending save holding the chunk; -1 when none does.
    std::ptrdiff_t pending_save_of(ChunkPos pos) const;
    const BdxColdCache& cold_cache() const { return cold; }

private:
    struct SaveOutcome {
        bool ok = false;
        std::string error;
        std::vector<EncodedSubChunkData> payloads;
        std::uint64_t encode_ns = 0;
        std::uint64_t database_ns = 0;
    };
    struct PendingSave {
        std::future<SaveOutcome> outcome;
        std::unordered_set<ChunkPos, ChunkPosHash> chunks;
        std::vector<SubChunkPos> subchunks;
    };
    using ChunkBatch = std::vector<std::pair<ChunkPos, ChunkData>>;

    static SaveOutcome run_chunk_save(const BedrockWorldAdapter& adapter, const ChunkBatch& batch);
    Result<void> write_payloads(std::vector<EncodedSubChunkData> payloads, const char* failure_prefix);

    BedrockWorldAdapter& adapter;
    BdxSaveSettings settings;
    BdxStreamCounters& counters;
    BdxColdCache cold;
    std::unordered_set<SubChunkPos, SubChunkPosHash> flushed_subchunks;
    std::deque<PendingSave> pending;
    // Last: destroyed first, so running jobs finish before the rest goes.
    detail::BoundedThreadPool pool;
};

}  // namespace korvel
