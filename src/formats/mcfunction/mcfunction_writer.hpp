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

// The numbers the budget and options give one write (names as in the
// writer's documentation: window N, batch width Bw, workers W, ...).
struct McFunctionWritePlan {
    std::uint64_t subchunks_per_column = 0;    // ys
    std::uint64_t column_estimate = 0;         // E
    std::uint64_t chunk_window = 0;            // N
    std::uint64_t batch_width = 0;             // Bw
    std::uint64_t chunks_x = 0;                // cx
    std::uint64_t chunks_z = 0;                // cz
    std::uint64_t batches_per_row = 0;         // R
    std::uint64_t batch_count = 0;             // M
    std::uint64_t requested_workers = 0;       // A
    std::uint64_t window_batches = 0;          // L
    std::uint64_t workers = 0;                 // W
    std::uint64_t pending_cap = 0;             // Q
    std::uint64_t max_pending = 0;             // P
    std::uint64_t ready_batches = 0;           // D
    std::uint64_t task_text_limit = 0;         // T
    std::uint64_t staging_size = 0;            // S
    std::uint64_t task_spool_limit = 0;        // F
};

// Fails for an empty size, a budget below 64 KiB or one too small for a column.
Result<McFunctionWritePlan> plan_mcfunction_write(Size size, const ConversionOptions& options, unsigned hardware_threads);

Result<void> write_mcfunction(const IStructure& structure, RuntimeRegistry& registry, const std::filesystem::path& output,
                              const ConversionOptions& options);

}  // namespace korvel
