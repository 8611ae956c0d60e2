/*
 * Joins batches of BDX commands into one stream and gives each block state a stream-wide code at
 * its first use. For each batch it writes the moves to the first block, then alternates stretches
 * of batch bytes with the constant strings of new states. Batch-local state indexes are
 * overwritten with codes just before their bytes go out. The cursor and palette carry over between
 * batches, so these must be appended in stream order.
 */
#include "formats/bdx/bdx_command_merger.hpp"

#include "blocks/state_text.hpp"
#include "formats/bdx/bdx_command_bytes.hpp"
#include "formats/bdx/bdx_writer.hpp"

namespace korvel {
namespace {

// Each state takes two constants, so 32768 states use ids 0 to 65535, all that 16 bits can hold.
constexpr std::size_t kMaxBdxPaletteEntries = 32768;

}  // namespace

Result<void> BdxCommandMerger::append(BdxBatchCommands& batch, bool lend) {
    if (!batch.any_block) return make_ok();
    std::uint8_t* next = out.reserve(bdx_bytes::kMaxMoveBytes);
    out.commit(bdx_bytes::put_moves(next, cursor, batch.first));
    batch_codes.clear();
    std::size_t done = 0;
    std::size_t patch = 0;
    for (const BdxBatchCommands::NewState& state : batch.new_states) {
        // Bytes before the state's offset go out first, so that its strings land exactly there.
        put_patched(batch, done, state.offset, patch, lend);
        done = state.offset;
        const std::optional<std::uint32_t> code = palette_code(state.runtime_id);
        if (!code) return make_error("BDX writer palette 超过 constant string uint16 范围");
        batch_codes.push_back(*code);
    }
    put_patched(batch, done, batch.used, patch, lend);
    cursor = batch.last;
    return make_ok();
}

void BdxCommandMerger::put_patched(BdxBatchCommands& batch, std::size_t from, std::size_t to, std::size_t& patch,
                                   bool lend) {
    for (; patch < batch.patches.size() && batch.patches[patch] < to; ++patch) {
        std::uint8_t* code = batch.data() + batch.patches[patch];
        // The slot holds an index into batch_codes until it is overwritten, so a batch can be
        // appended only once. Patches must be in ascending order.
        bdx_bytes::put_u32_be(code, batch_codes[bdx_bytes::get_u32_be(code)]);
    }
    const std::span<const std::uint8_t> bytes{batch.data() + from, to - from};
    if (lend) return out.put_lent(bytes);
    out.put_bytes(bytes);
}

std::optional<std::uint32_t> BdxCommandMerger::palette_code(std::uint32_t runtime_id) {
    const auto entry = palette.find(runtime_id);
    if (entry != palette.end()) return entry->second;
    if (palette.size() == kMaxBdxPaletteEntries) return std::nullopt;
    // define_state runs before the insertion, so it sees the palette size without the new entry.
    return palette.emplace(runtime_id, define_state(runtime_id)).first->second;
}

std::uint32_t BdxCommandMerger::define_state(std::uint32_t runtime_id) {
    const BlockState state =
        registry.find_block_state(runtime_id).value_or(BlockState{std::string(kUnknownBlockName), {}, 0});
    put_constant(state.name);
    put_constant(bdx_state_text(state));
    const auto n = static_cast<std::uint32_t>(palette.size());
    // With two states already present, n is 2: the constants are 4 and 5, and the code is
    // 0x00040005.
    return (2 * n) << 16 | (2 * n + 1);
}

void BdxCommandMerger::put_constant(const std::string& text) {
    out.put_u8(bdx_bytes::kDefineConstant);
    out.put_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    out.put_u8(0);
}

}  // namespace korvel
