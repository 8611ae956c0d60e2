#pragma once
// The arguments of one conversion or world-placement export, and the option
// records built from them for the reader, the writer and the world side.
#include <cstdint>

#include "core/options.hpp"
#include "core/progress_reporter.hpp"
#include "korvel_shared.h"

namespace korvel {

struct ConversionRequest {
    const char* input = nullptr;
    const char* target = nullptr;
    const char* output = nullptr;
    std::uint64_t threads = 0;
    int mcf_clear_area = 1;
    int mcf_single_chunk_batches = 0;
    std::uint64_t soft_memory_budget = 0;
    std::uint64_t queue_chunks = 0;
    std::uint64_t max_in_flight_chunks = 0;
    int allow_temporary_spool = 1;
    kr_progress_callback callback = nullptr;
    void* user_data = nullptr;
};

struct PlacementRequest {
    const char* input = nullptr;
    const char* world = nullptr;
    int x = 0;
    int y = 0;
    int z = 0;
    std::uint64_t threads = 0;
    std::uint64_t soft_memory_budget = 0;
    std::uint64_t max_in_flight_chunks = 0;
    int allow_temporary_spool = 1;
    kr_progress_callback callback = nullptr;
    void* user_data = nullptr;
};

// Reader handles open eagerly (or lazily on request) with the defaults but
// for the budget (0 takes the default).
OpenOptions reader_open_options(int lazy, std::uint64_t soft_memory_budget = 0);
OpenOptions conversion_open_options(const ConversionRequest& request);
// on_total/on_chunk drive the reporter's chunk stage when the host gave a callback.
ConversionOptions conversion_writer_options(const ConversionRequest& request, ProgressReporter& reporter);
OpenOptions placement_open_options(const PlacementRequest& request);
WorldWriteOptions placement_write_options(const PlacementRequest& request, ProgressReporter& reporter);

}  // namespace korvel
