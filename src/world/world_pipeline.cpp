#include "world/world_pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "core/block_entity_account.hpp"
#include "core/chunk_stream.hpp"
#include "core/column_walk.hpp"
#include "core/elapsed_time.hpp"
#include "core/format_ids.hpp"
#include "core/int32_range.hpp"
#include "core/output_space.hpp"
#include "core/saturating.hpp"
#include "core/structure.hpp"
#include "platform/diagnostics.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/world_chunk_sink.hpp"
#include "world_storage/java_item_table.hpp"
#include "core/world_target.hpp"

namespace korvel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kDefaultPreferredBatch = 64;
constexpr std::uint64_t kMcFunctionPreferredBatch = 8;
// About what one chunk column in flight costs from source to encoded payloads.
constexpr std::uint64_t kBudgetPerBatchChunk = 6ull * 1024 * 1024;
// The least a written column takes in a world: one subchunk record of a
// one-block palette with its key. An estimate from it never refuses an output
// that would fit.
constexpr std::uint64_t kLeastColumnBytes = 64;

// Schem sources read one row of chunks along x at a time; MCFunction sources
// hold whole command batches per chunk.
std::uint64_t preferred_batch(StructureId id, const Size& size) {
    if (id == kSchemV1Id || id == kSchemV2Id) return static_cast<std::uint64_t>(chunk_count_x(size));
    if (id == kMcFunctionId) return kMcFunctionPreferredBatch;
    return kDefaultPreferredBatch;
}

std::uint64_t pipeline_batch_chunks(StructureId id, const Size& size, const WorldPipelineOptions& options) {
    const std::uint64_t preferred = preferred_batch(id, size);
    const std::uint64_t window =
        options.limits.max_in_flight_chunks == 0 ? preferred : options.limits.max_in_flight_chunks;
    const std::uint64_t by_budget =
        std::max<std::uint64_t>(1, options.limits.soft_memory_budget / kBudgetPerBatchChunk);
    return std::max<std::uint64_t>(1, std::min({preferred, window, by_budget}));
}

struct PipelineRun {
    WorldTarget& target;
    BedrockWorldAdapter* adapter;  // the target, when it is the world adapter
    const WorldPipelineOptions& options;
    ConversionProfile profile;
    Clock::time_point start;
    LeftOutItemTally items_left_out;
};

Result<void> finish_world_pipeline(PipelineRun& run, Result<void> result, std::string_view stage) {
    ConversionProfile& profile = run.profile;
    const auto& on_profile = run.options.callbacks.on_profile;
    if (run.adapter != nullptr) {
        // A failed run must never be committed: the adapter discards instead.
        if (!result.ok) run.adapter->failed = true;
        if (on_profile) take_adapter_counters(*run.adapter, profile);
    }
    profile.left_out_item_data = run.items_left_out.since_start();
    profile.success = result.ok;
    if (!result.ok && profile.failed_stage.empty()) profile.failed_stage = std::string(stage);
    profile.elapsed_ms = whole_milliseconds(milliseconds_between(run.start, Clock::now()));
    if (!on_profile) return result;
    // Closing and packing belong to the record too, so the adapter delivers
    // it when the world is committed or discarded.
    if (run.adapter != nullptr && result.ok) {
        run.adapter->start_profile(profile, on_profile);
        return result;
    }
    try {
        on_profile(profile);
    } catch (...) {
        // The profile is a report; its consumer cannot fail the placement.
    }
    return result;
}

// The world chunk columns the grid lands on must be int32 chunk coordinates;
// the extent that does not fit is recorded in the profile.
Result<void> check_world_extent(SubChunkPos origin, const Size& size, ConversionProfile& profile) {
    const std::int64_t x0 = origin.x, z0 = origin.z;
    const std::int64_t x1 = x0 + chunk_count_x(size) - 1, z1 = z0 + chunk_count_z(size) - 1;
    if (fits_int32(x1) && fits_int32(z1)) return make_ok();
    profile.error_detail = "chunk x " + std::to_string(x0) + ".." + std::to_string(x1) + ", z " + std::to_string(z0) +
                           ".." + std::to_string(z1);
    return make_error("目标区块坐标超出 int32 范围: " + profile.error_detail);
}

// Refuses, before anything is written, an output that cannot fit the free
// space of the file system the world is written on.
Result<void> check_free_space(const BedrockWorldAdapter* adapter, std::uint64_t columns) {
    if (adapter == nullptr) return make_ok();
    const std::filesystem::path& folder =
        adapter->spool_directory.empty() ? adapter->world_path : adapter->spool_directory;
    return check_output_space(folder, saturating_multiply(columns, kLeastColumnBytes), columns);
}

// Chunks the structure had nothing for were never pushed; the host still
// counts them as done.
Result<void> report_unpushed_chunks(const ConversionCallbacks& callbacks, std::uint64_t total,
                                    std::uint64_t pushed) {
    for (std::uint64_t i = pushed; i < total; ++i) {
        if (auto reported = call_on_chunk(callbacks); !reported.ok) return reported;
    }
    return make_ok();
}

void write_conversion_profile_line(double visit_ms, double save_chunks_ms, double wall_ms) {
    std::ostringstream line;
    line << "world_conversion_profile visit_chunks_ms=" << visit_ms << " save_chunks_ms=" << save_chunks_ms
         << " pipeline_wall_ms=" << wall_ms;
    platform::diagnostic_line(line.str());
}

// How a placement over a world's blocks walks the structure: a structure
// naming its whole box walks every column of its grid and clears, of the
// box's subchunks, those it has no block in; one of parts walks the columns
// its parts reach as it places them, each subchunk a part reaches delivered;
// any other, and a listed placement, which covers only the columns it lists,
// walks the columns that hold blocks. In a new world nothing is kept.
struct PlacedWalk {
    std::uint32_t box_subchunks = 0;
    StreamedPositions streamed = StreamedPositions::delivered;
};

PlacedWalk placed_walk(const IStructure& structure, const BedrockWorldAdapter* adapter,
                       const WorldPipelineOptions& options) {
    if (adapter == nullptr || options.chunks || !adapter->keeps_stored_world()) return {};
    switch (structure.named_cells()) {
        case NamedCells::whole_box:
            return {adapter->box_subchunks_to_clear(), StreamedPositions::every};
        case NamedCells::parts:
            return {0, StreamedPositions::placed};
        case NamedCells::placed_blocks:
            break;
    }
    return {};
}

// The columns a placement walks, when the structure can list them within `limit`.
std::optional<std::vector<ChunkPos>> walked_columns(const IStructure& structure, const PlacedWalk& walk,
                                                    std::uint64_t limit) {
    switch (walk.streamed) {
        case StreamedPositions::every:
            return std::nullopt;
        case StreamedPositions::placed:
            return structure.part_columns(limit);
        case StreamedPositions::delivered:
            break;
    }
    return structure.occupied_columns(limit);
}

// The boxes whose union is the columns a placement walks, for a structure
// that keeps its blocks in boxes.
std::optional<std::vector<ColumnRange>> walked_boxes(const IStructure& structure, const PlacedWalk& walk) {
    switch (walk.streamed) {
        case StreamedPositions::every:
            return std::nullopt;
        case StreamedPositions::placed:
            return structure.part_column_boxes();
        case StreamedPositions::delivered:
            break;
    }
    return structure.occupied_column_boxes();
}

// A box walk's spans run along whole rows: the stream cuts its own batches.
constexpr std::uint64_t kUncutRowWidth = std::uint64_t{1} << 32;

WorldPipelineOptions options_of(WorldWriteOptions callbacks) {
    WorldPipelineOptions options;
    options.limits = std::move(callbacks.limits);
    options.callbacks = std::move(static_cast<ConversionCallbacks&>(callbacks));
    return options;
}

}  // namespace

Result<void> write_structure_to_world(const IStructure& structure, WorldTarget& target, SubChunkPos origin,
                                      WorldWriteOptions callbacks) {
    return run_world_pipeline(structure, target, origin, options_of(std::move(callbacks)));
}

Result<void> write_chunks_to_world(const IStructure& structure, WorldTarget& target, SubChunkPos origin,
                                   WorldWriteOptions callbacks, std::vector<ChunkPos> chunks) {
    WorldPipelineOptions options = options_of(std::move(callbacks));
    options.chunks = std::move(chunks);
    return run_world_pipeline(structure, target, origin, std::move(options));
}

Result<void> run_world_pipeline(const IStructure& structure, WorldTarget& target, SubChunkPos origin,
                                WorldPipelineOptions options) {
    PipelineRun run{target, dynamic_cast<BedrockWorldAdapter*>(&target), options, ConversionProfile{}, Clock::now(),
                    LeftOutItemTally{}};
    run.profile.source_id = structure.id();
    run.profile.target_id = kMcWorldId;
    if (run.adapter != nullptr) run.adapter->apply_call_limits(options.limits);
    const bool profile_line = platform::profile_enabled();

    const Size size = structure.size();
    if (size.x < 1 || size.y < 1 || size.z < 1) {
        return finish_world_pipeline(run, make_error("结构尺寸必须为正数"), "size");
    }
    if (auto fits = check_world_extent(origin, size, run.profile); !fits.ok) {
        return finish_world_pipeline(run, std::move(fits), "size");
    }
    const std::uint64_t grid =
        static_cast<std::uint64_t>(chunk_count_x(size)) * static_cast<std::uint64_t>(chunk_count_z(size));
    const PlacedWalk walk = placed_walk(structure, run.adapter, options);
    // Only the columns that hold blocks (or that parts reach) are walked when
    // the structure can name them: the union of its boxes followed as it
    // goes, or its columns listed. More columns than the budget lists are
    // walked as the whole grid.
    std::optional<std::vector<ColumnRange>> boxes = options.chunks ? std::nullopt : walked_boxes(structure, walk);
    const std::optional<ColumnWalk> box_walk =
        boxes ? std::optional<ColumnWalk>(std::in_place, size, std::move(*boxes), kUncutRowWidth) : std::nullopt;
    const std::uint64_t listable = listable_columns(options.limits.soft_memory_budget);
    const std::optional<std::vector<ChunkPos>> occupied =
        options.chunks || box_walk ? std::nullopt : walked_columns(structure, walk, std::min(grid, listable));
    const std::uint64_t total = options.chunks ? options.chunks->size()
                                : box_walk     ? box_walk->column_count()
                                : occupied     ? occupied->size()
                                               : grid;
    if (auto fits = check_free_space(run.adapter, total); !fits.ok) {
        return finish_world_pipeline(run, std::move(fits), "size");
    }
    run.profile.total_chunks = total;
    if (auto reported = call_on_total(options.callbacks, total); !reported.ok) {
        return finish_world_pipeline(run, std::move(reported), "progress callback");
    }

    const std::uint64_t batch = pipeline_batch_chunks(structure.id(), size, options);
    run.profile.batch_chunks = batch;
    // Block entities are bounded at each step: made, queued, written.
    const std::uint64_t entity_room = placed_entity_room(options.limits.soft_memory_budget);
    WorldChunkSink sink(target, origin, static_cast<std::size_t>(batch), options.callbacks, run.profile,
                        run.adapter != nullptr, walk.box_subchunks, entity_room);

    const std::optional<std::vector<ChunkPos>>& listed = options.chunks ? options.chunks : occupied;
    const ChunkStream stream =
        listed ? ChunkStream::from_positions(structure, *listed, static_cast<std::size_t>(batch), walk.streamed,
                                             entity_room)
        : box_walk
            ? ChunkStream::from_walk(structure, *box_walk, static_cast<std::size_t>(batch), walk.streamed, entity_room)
            : ChunkStream::from_structure_grid(structure, size, static_cast<std::size_t>(batch), walk.streamed,
                                               entity_room);
    const ChunkStreamOptions stream_options{static_cast<std::size_t>(batch),
                                            static_cast<std::size_t>(options.limits.soft_memory_budget)};
    const auto stream_start = Clock::now();
    Result<void> streamed = stream.run(sink, stream_options);
    const double wall_ms = milliseconds_between(stream_start, Clock::now());
    const double visit_ms = std::max(0.0, wall_ms - sink.save_chunks_ms());
    run.profile.visit_chunks_ms += whole_milliseconds(visit_ms);

    if (!streamed.ok) {
        const bool in_sink = run.profile.has_failed_chunk || sink.failed();
        return finish_world_pipeline(run, std::move(streamed), in_sink ? "world sink" : "chunk stream");
    }
    if (auto reported = report_unpushed_chunks(options.callbacks, total, sink.pushed_chunks()); !reported.ok) {
        return finish_world_pipeline(run, std::move(reported), "progress callback");
    }
    run.profile.completed_chunks = total;
    if (profile_line) write_conversion_profile_line(visit_ms, sink.save_chunks_ms(), wall_ms);
    return finish_world_pipeline(run, make_ok(), "");
}

void take_adapter_counters(BedrockWorldAdapter& adapter, ConversionProfile& profile) {
    profile.encode_ms += std::exchange(adapter.encode_ms, 0);
    profile.leveldb_ms += std::exchange(adapter.leveldb_ms, 0);
    profile.close_ms += std::exchange(adapter.close_ms, 0);
    profile.extract_ms += std::exchange(adapter.extract_ms, 0);
    profile.pack_ms += std::exchange(adapter.pack_ms, 0);
    profile.payload_bytes += std::exchange(adapter.payload_bytes, 0);
    profile.save_batches += std::exchange(adapter.save_batches, 0);
}

}  // namespace korvel
