#pragma once
// The batches of chunk columns of a BDX write, in stream order: a loader
// thread asks the structure for each batch in turn, workers make the
// commands of parts of the batches (a few columns each) side by side and the
// calling thread appends the parts in order. A bounded number of parts is
// being made or waits to be appended; with room for one, everything runs on
// the calling thread, a batch at a time.
#include <cstddef>
#include <cstdint>

#include "core/column_walk.hpp"
#include "core/structure.hpp"
#include "formats/bdx/bdx_command_merger.hpp"

namespace korvel {

struct BdxBatchPlan {
    Size size;
    // Chunk columns per batch along a chunk row.
    std::uint64_t batch = 1;
    std::uint32_t air = 0;
    // Chunk columns per part a worker makes.
    std::uint64_t part = 1;
    std::size_t workers = 1;
    // Parts handed out and not yet appended.
    std::size_t in_flight = 1;
    // The columns written, in batches of at most `batch` along a chunk row.
    const ColumnWalk* walk = nullptr;
};

// Every batch asked for in order, the structure's caches released after
// each; the first failure in stream order.
Result<void> write_batches(const IStructure& structure, BdxCommandMerger& merger, const BdxBatchPlan& plan);

}  // namespace korvel
