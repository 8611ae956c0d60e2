#include "api/call_options.hpp"

namespace korvel {
namespace {

constexpr std::uint8_t stage(ProgressStage s) { return static_cast<std::uint8_t>(s); }

}  // namespace

OpenOptions reader_open_options(int lazy) {
    OpenOptions options;
    options.lazy = lazy != 0;
    return options;
}

OpenOptions conversion_open_options(const ConversionRequest& r) {
    OpenOptions options;
    options.threads = r.threads;
    options.max_in_flight_chunks = r.max_in_flight_chunks;
    options.soft_memory_budget = effective_soft_memory_budget(r.soft_memory_budget);
    options.allow_temporary_spool = r.allow_temporary_spool != 0;
    return options;
}

ConversionOptions conversion_writer_options(const ConversionRequest& r, ProgressReporter& reporter) {
    ConversionOptions options;
    options.threads = r.threads;
    options.queue_chunks = r.queue_chunks != 0 ? r.queue_chunks : r.max_in_flight_chunks;
    reporter.bind_chunk_stage(options.callbacks, stage(ProgressStage::converting_chunks));
    options.mcf_clear_area = r.mcf_clear_area != 0;
    options.mcf_single_chunk_batches = r.mcf_single_chunk_batches != 0;
    options.writer_threads = r.threads;
    options.soft_memory_budget = effective_soft_memory_budget(r.soft_memory_budget);
    options.max_in_flight_chunks = r.max_in_flight_chunks;
    options.allow_temporary_spool = r.allow_temporary_spool != 0;
    return options;
}

OpenOptions placement_open_options(const PlacementRequest& r) {
    OpenOptions options;
    options.lazy = true;
    options.world_stream = true;
    options.threads = r.threads;
    options.max_in_flight_chunks = r.max_in_flight_chunks;
    options.soft_memory_budget = effective_soft_memory_budget(r.soft_memory_budget);
    options.allow_temporary_spool = r.allow_temporary_spool != 0;
    return options;
}

ConversionCallbacks placement_callbacks(const PlacementRequest& r, ProgressReporter& reporter) {
    ConversionCallbacks callbacks;
    reporter.bind_chunk_stage(callbacks, stage(ProgressStage::writing_world));
    callbacks.threads = r.threads;
    callbacks.max_in_flight_chunks = r.max_in_flight_chunks;
    callbacks.soft_memory_budget = effective_soft_memory_budget(r.soft_memory_budget);
    callbacks.allow_temporary_spool = r.allow_temporary_spool != 0;
    return callbacks;
}

}  // namespace korvel
