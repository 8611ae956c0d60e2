/*
 * Turns a structure's size and the memory budget into the numbers that pace a write: columns per
 * batch, workers, batches in flight and buffer sizes. The grid plan comes first and runs the fit
 * itself on the count of grid batches. A caller that learns a different batch count runs the fit
 * again on the same plan; the fit reads only the window and batch width set before, and overwrites
 * what depends on the count.
 */
#include <algorithm>

#include "core/options.hpp"
#include "formats/mcfunction/mcfunction_writer.hpp"

namespace korvel {
namespace {

constexpr std::uint64_t kMaxBatchWidth = 32;

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

}  // namespace

Result<McFunctionWritePlan> plan_mcfunction_write(Size size, const ConversionOptions& options, unsigned hardware_threads) {
    if (size.x < 1 || size.y < 1 || size.z < 1) return make_failure<McFunctionWritePlan>("MCFunction writer: 结构尺寸无效");
    const std::uint64_t b0 = options.limits.soft_memory_budget;
    if (b0 < kMinimumWriterBudget) {
        return make_failure<McFunctionWritePlan>("MCFunction writer soft_memory_budget 至少需要 64 KiB");
    }
    McFunctionWritePlan p;
    p.subchunks_per_column = (static_cast<std::uint64_t>(size.y) + 15) / 16;
    // A height of 384 gives 24 subchunks and 401408 bytes. The 64 KiB floor holds up to 3
    // subchunks, so heights to 48 pass with the least budget.
    p.column_estimate = std::max<std::uint64_t>(65536, p.subchunks_per_column * 16384 + 8192);
    p.chunk_window = b0 / p.column_estimate;
    if (p.chunk_window == 0) {
        return make_failure<McFunctionWritePlan>("MCFunction writer 单 chunk 物化窗口超过 soft_memory_budget");
    }
    if (options.limits.max_in_flight_chunks != 0)
        p.chunk_window = std::min(p.chunk_window, options.limits.max_in_flight_chunks);
    p.batch_width = std::min<std::uint64_t>(p.chunk_window, options.mcf_single_chunk_batches ? 1 : kMaxBatchWidth);
    p.chunks_x = ceil_div(static_cast<std::uint64_t>(size.x), 16);
    p.chunks_z = ceil_div(static_cast<std::uint64_t>(size.z), 16);
    p.batches_per_row = ceil_div(p.chunks_x, p.batch_width);
    fit_mcfunction_workers(p, p.batches_per_row * p.chunks_z, options, hardware_threads);
    return make_value(p);
}

void fit_mcfunction_workers(McFunctionWritePlan& p, std::uint64_t batches, const ConversionOptions& options,
                            unsigned hardware_threads) {
    const std::uint64_t b0 = options.limits.soft_memory_budget;
    p.batch_count = batches;
    if (options.limits.threads != 0) {
        p.requested_workers = options.limits.threads;
    } else {
        p.requested_workers = p.batch_count <= 1 ? 1 : std::min<std::uint64_t>(std::max(hardware_threads, 1u), 2);
    }
    // At least 1, as the batch width never exceeds the window. A window of 63 with width 32 still
    // holds one batch, so one worker runs whatever was asked.
    p.window_batches = p.chunk_window / p.batch_width;
    p.workers = std::min({std::max<std::uint64_t>(p.window_batches, 1), std::max<std::uint64_t>(p.batch_count, 1),
                          std::max<std::uint64_t>(p.requested_workers, 1)});
    p.pending_cap = options.queue_chunks != 0 ? options.queue_chunks : 2 * p.workers;
    p.max_pending = std::max<std::uint64_t>(1, std::min(std::max<std::uint64_t>(p.window_batches, 1), p.pending_cap));
    p.ready_batches = std::max<std::uint64_t>(1, std::min<std::uint64_t>(std::max<std::uint64_t>(p.window_batches / 2, 1), 3));
    // 256 MiB with 2 workers, 4 pending and 3 ready batches gives 268435456 / 11 = 24403223 bytes.
    p.task_text_limit = std::max<std::uint64_t>(4096, b0 / (p.ready_batches + 2 + p.max_pending + p.workers));
    p.staging_size = std::max<std::uint64_t>(4096, std::min<std::uint64_t>(p.task_text_limit / 2, 262144));
    p.task_spool_limit =
        options.limits.temporary_file_limit_bytes != 0 ? options.limits.temporary_file_limit_bytes / p.max_pending : 0;
}

}  // namespace korvel
