#pragma once
// Appends the commands of batches, made apart, to the BDX stream in batch
// order: the move from the cursor to each batch's first block, the constant
// strings of each state at its first use in the whole stream, and the codes
// of the placements the batch could not know.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "formats/bdx/bdx_batch_commands.hpp"
#include "formats/bdx/bdx_brotli_writer.hpp"
#include "platform/result.hpp"

namespace korvel {

class BdxCommandMerger {
public:
    BdxCommandMerger(BdxBrotliWriter& out, const RuntimeRegistry& registry) : out(out), registry(registry) {}

    // Fails when a new state would not fit the palette. The batch's codes
    // are written into its bytes.
    Result<void> append(BdxBatchCommands& batch) { return append(batch, false); }
    // The same, the batch's long runs of bytes only lent to the writer (see
    // BdxBrotliWriter::put_lent): the batch stays as it is until a task
    // queued by `after_written` runs.
    Result<void> append_lent(BdxBatchCommands& batch) { return append(batch, true); }
    // Runs `done` once the batches appended so far are compressed.
    void after_written(std::function<void()> done) { out.after_lent(std::move(done)); }
    // Waits until no appended batch is lent any longer.
    void wait_for_written() { out.wait_for_queued(); }
    const BdxPaletteCodes& codes() const { return palette; }

private:
    Result<void> append(BdxBatchCommands& batch, bool lend);
    // Puts batch bytes [from, to), writing the codes of the new states'
    // placements there first; `patch` is the next patch to write.
    void put_patched(BdxBatchCommands& batch, std::size_t from, std::size_t to, std::size_t& patch, bool lend);
    // The code of a runtime id, its constant strings put first when it is
    // new; none once the palette is full.
    std::optional<std::uint32_t> palette_code(std::uint32_t runtime_id);
    std::uint32_t define_state(std::uint32_t runtime_id);
    void put_constant(const std::string& text);

    BdxBrotliWriter& out;
    const RuntimeRegistry& registry;
    BlockPos cursor;
    BdxPaletteCodes palette;
    // The codes of the batch being appended, by its new-state index.
    std::vector<std::uint32_t> batch_codes;
};

}  // namespace korvel
