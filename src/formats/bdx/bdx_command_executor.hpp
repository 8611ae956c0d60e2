#pragma once
// Executes the command stream of one BDX read against its structure: the
// cursor, the bounds, the constant and runtime pools, the placements and
// their block entities.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/value_types.hpp"
#include "formats/bdx/bdx_block_entity_payloads.hpp"
#include "formats/bdx/bdx_block_entity_store.hpp"
#include "formats/bdx/bdx_block_resolver.hpp"
#include "formats/bdx/bdx_read_diagnostics.hpp"
#include "formats/bdx/brotli_stream_buffer.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel {

class BdxStructure;

class BdxCommandExecutor {
public:
    BdxCommandExecutor(BdxStructure& structure, BrotliStreamBuffer& input, BdxReadDiagnostics& diagnostics);

    // Runs to command 88; throws on the first failure.
    void run();
    // Whether a command of this id exists, so a stream may begin with it.
    static bool is_command(std::uint8_t id);

    BlockPos bounds_min() const { return min; }
    BlockPos bounds_max() const { return max; }
    const BdxReadCounters& read_counters() const { return counters; }

private:
    bool fast_pass();
    static std::size_t run_groups(std::span<const std::uint8_t> bytes);
    void skip_run(std::size_t groups);
    bool place_run();
    void execute_next();
    void execute(std::uint8_t id);
    // The cursor commands; false for any other id.
    bool move_by_command(std::uint8_t id);
    // The commands with block references and payloads, in each mode.
    void skip_placement(std::uint8_t id);
    void execute_placement(std::uint8_t id);
    void place_from_runtime_pool(std::uint8_t id);

    std::int32_t& axis_of(char letter);
    void move(std::int32_t& axis, std::int64_t delta, char letter);
    void extend_bounds(const BlockPos& pos);
    // Replays that keep no block entity still read and check every payload
    // but build no compound from it: a kept-nothing store drops it anyway.
    std::optional<nbt::tag_compound> command_block_entity(const CommandBlockData& record) const;
    std::optional<nbt::tag_compound> chest_entity();
    void place_block(std::uint32_t runtime_id, std::optional<nbt::tag_compound> compound = std::nullopt);
    void store_entity(nbt::tag_compound compound, std::uint32_t runtime_id);
    void report_progress();

    BdxStructure& structure;
    BrotliStreamBuffer& in;
    BdxReadDiagnostics& diagnostics;
    BdxBlockResolver resolver;
    BdxBlockEntityTarget entities;
    const std::uint32_t air;
    BlockPos cursor;
    BlockPos min;
    BlockPos max;
    BdxReadCounters counters;
    std::vector<std::uint32_t> run_ids;
    bool terminated = false;
};

}  // namespace korvel
