#pragma once
// Option records of opening a source, converting it and placing it in a world.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/conversion_profile.hpp"
#include "platform/default_memory_budget.hpp"

namespace korvel {

// The least soft memory budget a writer works in: its buffers alone take that much.
inline constexpr std::uint64_t kMinimumWriterBudget = 65'536;

// Replaces the "0 = default" budget of the exported calls by the default.
constexpr std::uint64_t effective_soft_memory_budget(std::uint64_t budget) {
    return budget == 0 ? kDefaultSoftMemoryBudget : budget;
}

// The resources one call may use, given once and handed to the reader, the
// writer and the world side alike.
struct ResourceLimits {
    std::uint64_t threads = 0;               // workers; 0 chooses
    std::uint64_t max_in_flight_chunks = 0;  // chunk columns held at once; 0: no fixed window
    std::uint64_t soft_memory_budget = kDefaultSoftMemoryBudget;
    bool allow_temporary_spool = true;
    std::filesystem::path temporary_directory;     // empty: the system's
    std::uint64_t temporary_file_limit_bytes = 0;  // 0: no limit
};

struct OpenOptions {
    bool lazy = false;
    bool world_stream = false;
    ResourceLimits limits;
};

// Progress of a stage counted in units such as archive entries: called with
// (0, total) when it starts and (done, total) after each unit.
using StageProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The observers of a conversion or placement: the chunk total once, each
// chunk done, the profile at the end, and a writer's unnamed blocks.
struct ConversionCallbacks {
    std::function<void(std::uint64_t)> on_total;
    std::function<void()> on_chunk;
    std::function<void(const ConversionProfile&)> on_profile;
    // A writer's count of the blocks its format has no name for, which it wrote as air.
    std::function<void(std::uint64_t)> on_unnamed_blocks;
    // A writer's own work left once it has read every chunk, in units it
    // chooses: cells, regions, layers, coordinates.
    StageProgress on_output;
};

// What a structure written into a world is given: the observers and the
// limits the world side works in.
struct WorldWriteOptions : ConversionCallbacks {
    ResourceLimits limits;
};

struct ConversionOptions {
    ResourceLimits limits;
    std::uint64_t queue_chunks = 0;  // batches queued for the writer's workers; 0 chooses
    ConversionCallbacks callbacks;
    bool mcf_clear_area = false;
    bool mcf_single_chunk_batches = false;
    bool collect_profile = false;
};

}  // namespace korvel
