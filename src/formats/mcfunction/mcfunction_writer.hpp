#pragma once
// Any structure as an MCFunction script: a header, optional air fills that
// clear the box, then the blocks as "fill" and "setblock" lines with "~"
// coordinates, batch by batch in chunk-row order whatever the worker count.
#include <cstdint>
#include <filesystem>

#include "blocks/runtime_registry.hpp"
#include "core/options.hpp"
#include "core/structure.hpp"
#include "platform/result.hpp"

namespace korvel {

// The numbers the budget and options give one write.
struct McFunctionWritePlan {
    // Subchunks in one column of the structure's height.
    std::uint64_t subchunks_per_column = 0;
    // Bytes one materialised column is reckoned to take (at least 64 KiB).
    std::uint64_t column_estimate = 0;
    // Chunk columns held at once: the budget over the column estimate, capped
    // by max_in_flight_chunks.
    std::uint64_t chunk_window = 0;
    // Chunk columns along x in one batch (1 with single-chunk batches).
    std::uint64_t batch_width = 0;
    // Chunk columns along x and along z.
    std::uint64_t chunks_x = 0;
    std::uint64_t chunks_z = 0;
    // Batches in one row of chunks along x, and in the whole structure.
    std::uint64_t batches_per_row = 0;
    std::uint64_t batch_count = 0;
    // Workers asked for: the thread count, or 1-2 by hardware when it is 0.
    std::uint64_t requested_workers = 0;
    // Whole batches the chunk window holds.
    std::uint64_t window_batches = 0;
    // Workers that run: the request, bounded by the window and the batches.
    std::uint64_t workers = 0;
    // Batches queued for the workers: queue_chunks, else twice the workers.
    std::uint64_t pending_cap = 0;
    // Batches in flight at once: the queue cap bounded by the window.
    std::uint64_t max_pending = 0;
    // Finished batches held in memory waiting for their turn to be written.
    std::uint64_t ready_batches = 0;
    // Bytes of text a batch keeps in memory before it spools to a file.
    std::uint64_t task_text_limit = 0;
    // Bytes of the staging buffer a batch writes its text through.
    std::uint64_t staging_size = 0;
    // Bytes one batch may spool to a temporary file (0: no limit).
    std::uint64_t task_spool_limit = 0;
};

// Fails for an empty size, a budget below 64 KiB or one too small for a column.
Result<McFunctionWritePlan> plan_mcfunction_write(Size size, const ConversionOptions& options, unsigned hardware_threads);
// Sets the batch count, and the workers and buffers that follow from it, for
// a write of `batches` batches; the plan counts every batch of the grid.
void fit_mcfunction_workers(McFunctionWritePlan& plan, std::uint64_t batches, const ConversionOptions& options,
                            unsigned hardware_threads);

// The least bytes the lines that clear the box take: one air fill per piece
// of 32 blocks a side, none without mcf_clear_area.
std::uint64_t mcfunction_clearing_bytes(Size size, const ConversionOptions& options);

Result<void> write_mcfunction(const IStructure& structure, RuntimeRegistry& registry, const std::filesystem::path& output,
                              const ConversionOptions& options);

}  // namespace korvel
