#pragma once
// The generic structure-to-world pipeline: the default placement of every
// structure into a world target. The structure's chunk grid is read in
// batches on the calling thread and written batch by batch on the chunk
// stream's consumer thread.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/options.hpp"
#include "platform/result.hpp"
#include "core/value_types.hpp"

namespace korvel {

class BedrockWorldAdapter;
class IStructure;
class WorldTarget;

struct WorldPipelineOptions {
    ResourceLimits limits;  // threads: encoder threads, 0 = automatic
    ConversionCallbacks callbacks;
    // When set, only these structure chunks (in grid order) are streamed and
    // counted; the rest of the grid is known to hold nothing.
    std::optional<std::vector<ChunkPos>> chunks;
};

Result<void> write_structure_to_world(const IStructure& structure, WorldTarget& target, SubChunkPos origin,
                                      WorldWriteOptions callbacks);

// write_structure_to_world over the given structure chunks only.
Result<void> write_chunks_to_world(const IStructure& structure, WorldTarget& target, SubChunkPos origin,
                                   WorldWriteOptions callbacks, std::vector<ChunkPos> chunks);

// Adds the adapter's own encode, database and archive counters to the
// profile and zeroes them.
void take_adapter_counters(BedrockWorldAdapter& adapter, ConversionProfile& profile);

Result<void> run_world_pipeline(const IStructure& structure, WorldTarget& target, SubChunkPos origin,
                                WorldPipelineOptions options);

}  // namespace korvel
