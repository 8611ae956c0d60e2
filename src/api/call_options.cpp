/*
 * Builds option records by starting from their defaults and overwriting just the fields an
 * export's arguments speak for. Integer flags count as true for any nonzero value, and memory
 * budgets pass through effective_soft_memory_budget first. A conversion's open and write records
 * take their limits from the same request through one helper, so both sides work under equal
 * limits, and placement does likewise. The writer builders also hook the caller's reporter into
 * the callbacks they return.
 */
#include "api/call_options.hpp"

namespace korvel {
namespace {

constexpr std::uint8_t stage(ProgressStage s) { return static_cast<std::uint8_t>(s); }

// The limits an export takes; the temporary folder and its cap keep their defaults.
ResourceLimits call_limits(std::uint64_t threads, std::uint64_t soft_memory_budget, std::uint64_t max_in_flight_chunks,
                           int allow_temporary_spool) {
    ResourceLimits limits;
    limits.threads = threads;
    limits.max_in_flight_chunks = max_in_flight_chunks;
    limits.soft_memory_budget = effective_soft_memory_budget(soft_memory_budget);
    limits.allow_temporary_spool = allow_temporary_spool != 0;
    return limits;
}

ResourceLimits conversion_limits(const ConversionRequest& r) {
    return call_limits(r.threads, r.soft_memory_budget, r.max_in_flight_chunks, r.allow_temporary_spool);
}

ResourceLimits placement_limits(const PlacementRequest& r) {
    return call_limits(r.threads, r.soft_memory_budget, r.max_in_flight_chunks, r.allow_temporary_spool);
}

}  // namespace

OpenOptions reader_open_options(int lazy, std::uint64_t soft_memory_budget) {
    OpenOptions options;
    options.lazy = lazy != 0;
    options.limits.soft_memory_budget = effective_soft_memory_budget(soft_memory_budget);
    return options;
}

OpenOptions conversion_open_options(const ConversionRequest& r) {
    OpenOptions options;
    options.limits = conversion_limits(r);
    return options;
}

ConversionOptions conversion_writer_options(const ConversionRequest& r, ProgressReporter& reporter) {
    ConversionOptions options;
    options.limits = conversion_limits(r);
    // Zero means no queue length was given, so the in-flight limit stands in: 0 with a limit of 8
    // gives 8, while 3 stays 3. When both are zero the result is 0.
    options.queue_chunks = r.queue_chunks != 0 ? r.queue_chunks : r.max_in_flight_chunks;
    reporter.bind_chunk_stage(options.callbacks, stage(ProgressStage::converting_chunks));
    options.callbacks.on_output = reporter.unit_stage(stage(ProgressStage::writing_output));
    options.mcf_clear_area = r.mcf_clear_area != 0;
    options.mcf_single_chunk_batches = r.mcf_single_chunk_batches != 0;
    return options;
}

OpenOptions placement_open_options(const PlacementRequest& r) {
    OpenOptions options;
    // Both flags are fixed here because a placement request has no field to choose them.
    options.lazy = true;
    options.world_stream = true;
    options.limits = placement_limits(r);
    return options;
}

WorldWriteOptions placement_write_options(const PlacementRequest& r, ProgressReporter& reporter) {
    WorldWriteOptions options;
    reporter.bind_chunk_stage(options, stage(ProgressStage::writing_world));
    options.limits = placement_limits(r);
    return options;
}

}  // namespace korvel
