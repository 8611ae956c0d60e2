#pragma once
// The BDX commands of one batch of chunk columns, made apart from the stream
// so that batches can be made on workers: what depends on the batches before
// (the move to the first block, codes of states first used here) is left for
// the merge, which appends the batches in order.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/value_types.hpp"

namespace korvel {

// The palette codes of the states defined so far, by runtime id.
using BdxPaletteCodes = std::unordered_map<std::uint32_t, std::uint32_t>;

struct BdxBatchCommands {
    // A state missing from the codes the batch was made with, first placed
    // by the placement at `offset`.
    struct NewState {
        std::uint32_t runtime_id = 0;
        std::size_t offset = 0;
    };

    // Room for `count` more bytes after `used`, keeping them; the buffer
    // keeps its size from batch to batch.
    std::uint8_t* room(std::size_t count);
    std::uint8_t* data() { return bytes.get(); }

    // The commands in `data()[0, used)`, beginning with the first block's
    // placement.
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
    bool any_block = false;
    BlockPos first;
    BlockPos last;
    // In order of first use.
    std::vector<NewState> new_states;
    // Offsets of the codes of placements of new states, ascending; each holds
    // the state's index in `new_states` until the merge writes its code.
    std::vector<std::size_t> patches;
};

// Every non-air block of the columns in file order (column, subchunk from
// the bottom, then x, y and z), into `out`.
void make_batch_commands(const ChunkDataMap& chunks, std::span<const ChunkPos> columns, const Size& size,
                         std::uint32_t air, const BdxPaletteCodes& known, BdxBatchCommands& out);

}  // namespace korvel
