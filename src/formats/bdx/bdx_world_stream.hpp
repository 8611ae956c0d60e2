#pragma once
// The BDX structure's own road into a world adapter: the file is replayed
// once more and every placed block goes straight into a bounded cache of
// chunk columns in the world library's order; evicted chunks are saved by
// the save pipeline and reloaded when a later placement touches them again.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/options.hpp"
#include "core/value_types.hpp"
#include "core/waterlogged_cells.hpp"
#include "formats/bdx/bdx_block_entity_store.hpp"
#include "formats/bdx/bdx_chunk_cache.hpp"
#include "formats/bdx/bdx_save_pipeline.hpp"
#include "formats/bdx/bdx_world_detail.hpp"
#include "platform/result.hpp"

namespace korvel {

class BdxStructure;
class BedrockWorldAdapter;

struct BdxStreamSettings {
    std::uint64_t budget = 0;
    std::uint64_t save_workers = 1;
    std::uint64_t cache_chunks = 1;
    std::uint64_t flush_batch = 1;
    std::uint64_t cold_capacity = 0;
};

// The settings of one call from its limits and KORVEL_BDX_CHUNK_CACHE and
// KORVEL_BDX_COLD_CACHE_MB.
BdxStreamSettings bdx_stream_settings(const WorldWriteOptions& callbacks);

class BdxWorldStream {
public:
    BdxWorldStream(const BdxStructure& structure, BedrockWorldAdapter& adapter, SubChunkPos origin,
                   WorldWriteOptions callbacks);

    Result<void> run();

    // The call's counters, for tests and diagnostics.
    const BdxStreamCounters& stream_counters() const { return counters; }

private:
    using EntityRecords = std::unordered_map<ChunkPos, std::vector<BlockEntity>, ChunkPosHash>;
    struct Cursor {
        bool valid = false;
        SubChunkPos key;
        SubChunkBlocks* blocks = nullptr;
    };
    struct RunContinuation {
        bool valid = false;
        std::int64_t source_x = 0;
        std::int64_t source_y = 0;
        std::int64_t source_z_end = 0;
        std::int64_t target_x = 0;
        std::int64_t target_y = 0;
        std::int64_t target_z_end = 0;
    };
    struct Target {
        std::int64_t x;
        std::int64_t y;
        std::int64_t z;
    };

    Result<void> replay_and_save();
    Target target_of(BlockPos source) const;
    void write_block(BlockPos source, std::uint32_t runtime_id);
    void write_z_run(BlockPos start, std::span<const std::uint32_t> ids, bool run_contains_air);
    // A marked identifier puts still water in layer 1; an unmarked one takes
    // away water an earlier block left there.
    void place_in_cell(SubChunkBlocks& blocks, std::uint64_t index, std::uint32_t runtime_id);
    SubChunkBlocks* blocks_for(const SubChunkPos& key, bool timed);
    SubChunkBlocks* acquire_subchunk(const SubChunkPos& key, bool timed);
    HotChunk& acquire_chunk(ChunkPos pos, bool timed);
    void reload_flushed(const SubChunkPos& key, SubChunkBlocks& blocks, DetailLap& lap);
    // Moves each kept entity into the record of its chunk, freeing its node
    // as it goes: the entities are never held twice.
    EntityRecords records_by_chunk(BdxBlockEntityMap kept) const;
    Result<void> write_block_entities(BdxBlockEntityMap kept);
    Result<void> finish_stream(Result<void> result, const std::string& stage);
    void report_line(const char* head, bool parse_line) const;

    const BdxStructure& structure;
    BedrockWorldAdapter& adapter;
    SubChunkPos origin;
    WorldWriteOptions callbacks;
    BdxStreamSettings settings;
    BdxStreamCounters counters;
    BdxChunkCache cache;
    BdxSavePipeline pipeline;
    Cursor cursor;
    RunContinuation continuation;
    std::int64_t shift_x = 0;
    std::int64_t shift_y = 0;
    std::int64_t shift_z = 0;
    std::uint32_t air = 0;
    CellBlocks cells;
    // Water was placed in this call: only then can a block have some to take away.
    bool wet = false;
    std::uint64_t replayed_blocks = 0;
    // The world columns the replay wrote into: the progress counts these, not
    // the columns of the bounds, which two far blocks make astronomical.
    std::unordered_set<ChunkPos, ChunkPosHash> written_columns;
    std::uint64_t read_ns = 0;
    bool profile_lines = false;
    bool detail_mode = false;
    BdxWorldDetail detail;
    std::chrono::steady_clock::time_point start;
};

}  // namespace korvel
