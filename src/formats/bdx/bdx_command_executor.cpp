/*
 * Executes a BDX command stream against a structure, moving a cursor and applying each command at
 * it. The main loop first offers the buffered bytes to a bulk path, one for reads that need only
 * bounds and one for runs of placements, and falls back to a single command when that path takes
 * nothing. All paths share the cursor, the bounds, the command counts and the input position, so a
 * bulk path must leave these as single steps would. A placement resolves to a runtime id, then
 * updates block entities, placed columns, sinks and the block count.
 */
#include "formats/bdx/bdx_command_executor.hpp"

#include <array>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>

#include "blocks/old_skull_heads.hpp"
#include "core/bounds_growth.hpp"
#include "core/elapsed_time.hpp"
#include "core/waterlogged_cells.hpp"
#include "formats/bdx/bdx_block_entity_payloads.hpp"
#include "formats/bdx/bdx_opcodes.hpp"
#include "formats/bdx/bdx_structure.hpp"

namespace korvel {
namespace {

using namespace bdx_opcode;

// One group is a placement and a step: opcode, two 16-bit ids, then the step's opcode, so 1 + 2 +
// 2 + 1 = 6 bytes.
constexpr std::size_t kRunGroupBytes = 6;
// Shorter runs go command by command; three groups, 18 bytes, are not treated as a run.
constexpr std::size_t kMinRunGroups = 4;
// The most 6-byte groups one decoded block can hold.
constexpr std::size_t kMaxRunGroups = BrotliStreamBuffer::kBlockBytes / kRunGroupBytes;
// Runs are timed when the count of finished runs is a multiple of this, and only with detail on.
constexpr std::uint64_t kSampledRunInterval = 4096;

// A command that only moves the cursor: by its big-endian signed operand, or
// by unit when it has none.
struct CursorCommand {
    char axis = 0;  // 0: not a cursor command
    // Width of the operand after the opcode: 1, 2 or 4 bytes, or 0 when unit applies.
    std::uint8_t operand_bytes = 0;
    // The step, 1 or -1, used only when operand_bytes is 0.
    std::int8_t unit = 0;
    // Passed to the operand read; empty for unit steps, which read nothing more.
    const char* label = "";
};

// Indexed by opcode. Entries not set here keep axis 0, which is how callers tell that an id does
// not move the cursor. An entry's operand_bytes plus one must equal its size in kFixedSizes, or
// the bounds pass would lose its place in the stream.
constexpr std::array<CursorCommand, 256> make_cursor_commands() {
    std::array<CursorCommand, 256> table{};
    table[kAddInt16ZValue0] = {'Z', 2, 0, "int16 z"};
    table[kAddZValue0] = {'Z', 0, 1, ""};
    table[kAddInt32ZValue0] = {'Z', 4, 0, "int32 z"};
    table[kAddXValue] = {'X', 0, 1, ""};
    table[kSubtractXValue] = {'X', 0, -1, ""};
    table[kAddYValue] = {'Y', 0, 1, ""};
    table[kSubtractYValue] = {'Y', 0, -1, ""};
    table[kAddZValue] = {'Z', 0, 1, ""};
    table[kSubtractZValue] = {'Z', 0, -1, ""};
    table[kAddInt16XValue] = {'X', 2, 0, "int16 x"};
    table[kAddInt32XValue] = {'X', 4, 0, "int32 x"};
    table[kAddInt16YValue] = {'Y', 2, 0, "int16 y"};
    table[kAddInt32YValue] = {'Y', 4, 0, "int32 y"};
    table[kAddInt16ZValue] = {'Z', 2, 0, "int16 z"};
    table[kAddInt32ZValue] = {'Z', 4, 0, "int32 z"};
    table[kAddInt8XValue] = {'X', 1, 0, "int8 x"};
    table[kAddInt8YValue] = {'Y', 1, 0, "int8 y"};
    table[kAddInt8ZValue] = {'Z', 1, 0, "int8 z"};
    return table;
}
constexpr auto kCursorCommands = make_cursor_commands();

// Whole size of the commands the bounds pass executes straight from a block; 0 for the rest.
constexpr std::array<std::uint8_t, 256> make_fixed_sizes() {
    std::array<std::uint8_t, 256> sizes{};
    // Sizes include the opcode byte: a placement by two 16-bit ids is 1 + 2 + 2 = 5. Commands with
    // strings or payloads stay 0, and so does terminate, because only execute() can set the flag
    // that ends the run.
    for (const int id : {kPlaceBlockWithStates, kPlaceLegacyBlock, kAddInt32ZValue0, kAddInt32XValue, kAddInt32YValue,
                         kAddInt32ZValue, kPlaceRuntimeBlockWide})
        sizes[id] = 5;
    for (const int id : {kAddInt16ZValue0, kAddInt16XValue, kAddInt16YValue, kAddInt16ZValue, kPlaceRuntimeBlock})
        sizes[id] = 3;
    for (const int id : {kAddZValue0, kNoOperation, kAddXValue, kSubtractXValue, kAddYValue, kSubtractYValue,
                         kAddZValue, kSubtractZValue})
        sizes[id] = 1;
    for (const int id : {kAddInt8XValue, kAddInt8YValue, kAddInt8ZValue, kUseRuntimeIdPool}) sizes[id] = 2;
    return sizes;
}
constexpr auto kFixedSizes = make_fixed_sizes();

// Count must be 1 to 4; with 0 the final shifts would be by 32 bits, which is undefined.
std::int64_t signed_big_endian(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    const unsigned unused = 32 - 8 * static_cast<unsigned>(count);
    // Moves the operand's sign bit to bit 31, then shifts back arithmetically to copy it down.
    // Bytes FF FE give 0xFFFE, then 0xFFFE0000 after a shift of 16, and -2 after the shift back.
    return static_cast<std::int32_t>(value << unused) >> unused;
}

std::uint16_t big_endian_u16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]); }

// Shared by single commands and runs, so a failure reads the same whichever path met it.
std::string command_prefix(std::uint64_t number, std::uint64_t offset) {
    return "command #" + std::to_string(number) + " decoded offset " + std::to_string(offset) + ": ";
}

}  // namespace

// Structure, input and diagnostics are held by reference and must outlive the executor. The air id
// is read once here, and later air tests compare against that value.
BdxCommandExecutor::BdxCommandExecutor(BdxStructure& target, BrotliStreamBuffer& input,
                                       BdxReadDiagnostics& read_diagnostics)
    : structure(target),
      in(input),
      diagnostics(read_diagnostics),
      resolver(target.registry),
      entities{target.block_entities, target.kept_entity_bytes, target.keep_block_entities, target.registry},
      air(target.registry.air_runtime_id) {}

// The loop cannot stall: a bulk path returns true only after consuming bytes, and execute_next
// reads a byte or throws when none is left.
void BdxCommandExecutor::run() {
    while (!terminated) {
        if (structure.bounds_only ? fast_pass() : place_run()) continue;
        execute_next();
    }
}

void BdxCommandExecutor::move(std::int32_t& axis, std::int64_t delta, char letter) {
    // The sum is taken in 64 bits so that it cannot wrap before the check: 2147483647 + 1 becomes
    // 2147483648 and throws. The axis is written only after the check, so a failed move leaves it
    // as it was.
    const std::int64_t next = std::int64_t{axis} + delta;
    if (next < std::numeric_limits<std::int32_t>::min() || next > std::numeric_limits<std::int32_t>::max()) {
        throw std::runtime_error(std::string("BDX ") + letter + " 游标超出 int32 范围");
    }
    axis = static_cast<std::int32_t>(next);
}

std::int32_t& BdxCommandExecutor::axis_of(char letter) {
    // Any letter but X and Y selects z, so callers must first rule out axis 0.
    return letter == 'X' ? cursor.x : letter == 'Y' ? cursor.y : cursor.z;
}

// Callers pass the cursor, not placed blocks, so a command that only moves also widens the bounds.
void BdxCommandExecutor::extend_bounds(const BlockPos& pos) {
    grow_bounds(min, max, pos);
}

// Call after consuming input, since it reports the decoded position at that moment.
void BdxCommandExecutor::report_progress() {
    diagnostics.report_progress(counters, in.decoded_position(), structure.block_count);
}

// Walks the peeked bytes without consuming them until the end, stopping at the first command that
// has no fixed size or is cut off by the end of the span. Placements need no resolving here,
// because only the cursor affects the bounds.
bool BdxCommandExecutor::fast_pass() {
    const std::span<const std::uint8_t> bytes = in.peek();
    std::size_t taken = 0;
    while (taken < bytes.size()) {
        const std::uint8_t id = bytes[taken];
        if (id == kPlaceBlockWithStates) {
            const std::size_t groups = run_groups(bytes.subspan(taken));
            // A shorter run falls through to the table and is taken as separate 5-byte and 1-byte
            // commands.
            if (groups >= kMinRunGroups) {
                skip_run(groups);
                taken += groups * kRunGroupBytes;
                continue;
            }
        }
        const std::size_t size = kFixedSizes[id];
        // A cut-off command is left whole, opcode included, for execute_next: with 3 bytes left, a
        // 5-byte placement is not started. The subtraction cannot wrap because taken is below the
        // span's size.
        if (size == 0 || size > bytes.size() - taken) break;
        const CursorCommand& step = kCursorCommands[id];
        if (step.axis != 0) {
            const std::int64_t delta =
                step.operand_bytes ? signed_big_endian(bytes.data() + taken + 1, step.operand_bytes) : step.unit;
            move(axis_of(step.axis), delta, step.axis);
        } else if (id == kUseRuntimeIdPool) {
            // The size check above has already ensured that the operand byte lies inside the span.
            structure.runtime_pool_id = bytes[taken + 1];
        }
        ++counters.commands;
        ++counters.by_id[id];
        // Same rule as in execute_next; constant strings need no test here, as their size of 0
        // ends the loop first.
        if (id != kUseRuntimeIdPool) extend_bounds(cursor);
        taken += size;
    }
    // Nothing taken means the command at the front needs execute_next, so the caller must not loop
    // back here first.
    if (taken == 0) return false;
    in.consume(taken);
    report_progress();
    return true;
}

// Place-and-step groups at the start of bytes.
std::size_t BdxCommandExecutor::run_groups(std::span<const std::uint8_t> bytes) {
    std::size_t groups = 0;
    // Only a group's first and last bytes are tested, so its ids may hold any value. The
    // subtraction cannot wrap, since a group is counted only when it fits: 20 bytes leave 14, 8,
    // then 2, giving at most 3 groups.
    while (bytes.size() - groups * kRunGroupBytes >= kRunGroupBytes &&
           bytes[groups * kRunGroupBytes] == kPlaceBlockWithStates &&
           bytes[groups * kRunGroupBytes + kRunGroupBytes - 1] == kAddZValue) {
        ++groups;
    }
    return groups;
}

// A run in the bounds pass: only its first and last cursor can widen the
// bounds, and the steps only grow z, so one move checks them all.
void BdxCommandExecutor::skip_run(std::size_t groups) {
    extend_bounds(cursor);
    // Four groups from z = 10 move the cursor to 14, and the bounds take in 14 too, as they would
    // after the last single step.
    move(cursor.z, static_cast<std::int64_t>(groups), 'Z');
    extend_bounds(cursor);
    counters.commands += 2 * groups;
    counters.by_id[kPlaceBlockWithStates] += groups;
    counters.by_id[kAddZValue] += groups;
}

// Handles a run of placements along z as one unit. All ids are resolved before columns, entities
// or sinks see the run, so a bad id in a late group stops it before any of its blocks is handed
// on.
bool BdxCommandExecutor::place_run() {
    const std::span<const std::uint8_t> bytes = in.peek();
    const std::size_t groups = run_groups(bytes);
    // No input has been consumed yet, so execute_next can start at the same command.
    if (groups < kMinRunGroups) return false;

    // Numbers count from 1, matching the increment execute_next makes before it runs a command.
    const std::uint64_t first_command = counters.commands + 1;
    const std::uint64_t first_offset = in.decoded_position();
    const bool sampled = diagnostics.detail_on() && counters.runs % kSampledRunInterval == 0;
    const auto resolve_start = std::chrono::steady_clock::now();
    // Reserved at the first run: most small files have none.
    if (run_ids.capacity() == 0) run_ids.reserve(kMaxRunGroups);
    run_ids.clear();
    bool contains_air = false;
    for (std::size_t k = 0; k < groups; ++k) {
        const std::uint8_t* group = bytes.data() + k * kRunGroupBytes;
        std::uint32_t runtime_id = 0;
        try {
            // Bytes 1 and 2 of the group are the block id, bytes 3 and 4 the states id.
            runtime_id = resolver.resolve_state_ids(big_endian_u16(group + 1), big_endian_u16(group + 3));
        } catch (const std::exception& error) {
            // Each group holds two commands, so group k's placement is 2k commands and 6k bytes
            // after the first. With the run starting at command 11 and offset 100, group 3 is
            // reported as command 17 at offset 118.
            throw std::runtime_error(command_prefix(first_command + 2 * k, first_offset + kRunGroupBytes * k) +
                                     error.what());
        }
        run_ids.push_back(runtime_id);
        // Air is not counted as a block, as in place_block, but it stays in run_ids so that index
        // k still means start.z + k.
        if (runtime_id == air) {
            contains_air = true;
        } else {
            ++structure.block_count;
        }
    }
    if (sampled) counters.sampled_resolve_ns += nanoseconds_since(resolve_start);

    const BlockPos start = cursor;
    // Tests the last block, not the cursor after it. Four groups from z = 2147483644 end at
    // 2147483647 and pass; the closing step is then refused by move() below, after the blocks are
    // placed, just as with single commands.
    if (std::int64_t{start.z} + static_cast<std::int64_t>(groups) - 1 > std::numeric_limits<std::int32_t>::max()) {
        throw std::runtime_error("BDX Z run 游标超出 int32 范围");
    }
    structure.placed_columns.record_run(start.x, start.z, static_cast<std::int32_t>(start.z + groups - 1));
    // The next run clears and refills run_ids, so a view of it must not be kept past that point.
    if (structure.z_run_sink) structure.z_run_sink(start, run_ids, contains_air);
    // These placements carry no payload, so entities stored earlier at the same positions are
    // dropped, as place_block does for one block. The cursor must still be at the run's start
    // here.
    erase_block_entities_along_z(entities, cursor, static_cast<std::uint32_t>(groups));
    const auto consumer_start = std::chrono::steady_clock::now();
    // A sink for whole runs takes precedence and receives air with a flag; the sink for single
    // blocks gets the same run without its air.
    if (structure.world_run_sink) {
        structure.world_run_sink(start, run_ids, contains_air);
    } else if (structure.world_block_sink) {
        for (std::size_t k = 0; k < groups; ++k) {
            if (run_ids[k] != air) structure.world_block_sink({start.x, start.y, start.z + static_cast<std::int32_t>(k)}, run_ids[k]);
        }
    }
    if (sampled) {
        counters.sampled_consumer_ns += nanoseconds_since(consumer_start);
        ++counters.sampled_runs;
        counters.sampled_run_blocks += groups;
    }

    // Only z changes and it only grows, so the first and last cursor cover the whole run.
    extend_bounds(cursor);
    move(cursor.z, static_cast<std::int64_t>(groups), 'Z');
    extend_bounds(cursor);
    counters.commands += 2 * groups;
    counters.state_placements += groups;
    counters.run_blocks += groups;
    ++counters.runs;
    counters.by_id[kPlaceBlockWithStates] += groups;
    counters.by_id[kAddZValue] += groups;
    // Consumed last, because the groups and their error offsets are read from the front of the
    // peeked span.
    in.consume(groups * kRunGroupBytes);
    report_progress();
    return true;
}

void BdxCommandExecutor::execute_next() {
    // Taken before the opcode is read, so that an error points at the start of the command.
    const std::uint64_t offset = in.decoded_position();
    const std::optional<std::uint8_t> id = in.read_byte();
    // Input may end only after a terminate command; running out at a command boundary is an error.
    if (!id) {
        throw std::runtime_error("缺少 terminate command，最后 command #" + std::to_string(counters.commands) +
                                 " decoded offset " + std::to_string(in.decoded_position()));
    }
    // Raised before execution, so a command that fails is already counted and reports its own
    // number.
    const std::uint64_t number = ++counters.commands;
    ++counters.by_id[*id];
    try {
        execute(*id);
    } catch (const std::exception& error) {
        throw std::runtime_error(command_prefix(number, offset) + error.what());
    }
    // Adding a constant or choosing a pool leaves the bounds alone; other commands, no-operation
    // and terminate included, take the cursor into them.
    if (*id != kCreateConstantString && *id != kUseRuntimeIdPool) extend_bounds(cursor);
    report_progress();
}

// Does from the stream what fast_pass does from the peeked bytes; both must apply the same table
// in the same way.
bool BdxCommandExecutor::move_by_command(std::uint8_t id) {
    const CursorCommand& step = kCursorCommands[id];
    if (step.axis == 0) return false;
    std::int64_t delta = step.unit;
    if (step.operand_bytes > 0) {
        // Four bytes is the widest operand; a narrower one fills only the front, and only that
        // part is decoded.
        std::array<std::uint8_t, 4> operand{};
        in.read_exact(std::span(operand).first(step.operand_bytes), step.label);
        delta = signed_big_endian(operand.data(), step.operand_bytes);
    }
    move(axis_of(step.axis), delta, step.axis);
    return true;
}

// Must accept the ids that execute() handles, so a new opcode needs an entry here as well as in
// both placement switches or in execute().
bool BdxCommandExecutor::is_command(std::uint8_t id) {
    if (kCursorCommands[id].axis != 0) return true;
    switch (id) {
        case kCreateConstantString:
        case kPlaceBlockWithStates:
        case kPlaceLegacyBlock:
        case kNoOperation:
        case kPlaceBlockWithStateText:
        case kSetCommandBlockData:
        case kPlaceLegacyBlockWithCommandBlockData:
        case kUseRuntimeIdPool:
        case kPlaceRuntimeBlock:
        case kPlaceRuntimeBlockWide:
        case kPlaceRuntimeBlockWithCommandBlockData:
        case kPlaceRuntimeBlockWithCommandBlockDataWide:
        case kPlaceCommandBlockWithCommandBlockData:
        case kPlaceRuntimeBlockWithChestData:
        case kPlaceRuntimeBlockWithChestDataWide:
        case kDebugData:
        case kPlaceLegacyBlockWithChestData:
        case kPlaceBlockWithNbtData:
        case kTerminate: return true;
        default: return false;
    }
}

// Moves come first, then the commands that act alike in both modes, then placements by mode.
// Nothing in the stream marks where a command begins, so each branch must read exactly its own
// bytes.
void BdxCommandExecutor::execute(std::uint8_t id) {
    if (move_by_command(id)) return;
    switch (id) {
        case kNoOperation: return;
        // Kept on the structure, and used by later pool placements until another such command
        // replaces it.
        case kUseRuntimeIdPool: structure.runtime_pool_id = in.read_u8("runtime pool id"); return;
        case kDebugData: in.skip_bytes(in.read_u32_be("debug data length"), "debug data"); return;
        // Only sets the flag; execute_next still finishes its bounds and progress steps before
        // run() sees it.
        case kTerminate: terminated = true; return;
        default: break;
    }
    if (structure.bounds_only) {
        skip_placement(id);
    } else {
        execute_placement(id);
    }
}

// Each case must pass over exactly the bytes that execute_placement reads for the same id. Ids are
// not resolved, so an unknown constant or pool index raises no error in this mode.
void BdxCommandExecutor::skip_placement(std::uint8_t id) {
    switch (id) {
        case kCreateConstantString: in.skip_string("constant string"); return;
        case kPlaceBlockWithStates: in.skip_bytes(4, "constant block state"); return;
        case kPlaceLegacyBlock: in.skip_bytes(4, "legacy block"); return;
        case kPlaceBlockWithStateText:
            in.skip_bytes(2, "block constant id");
            in.skip_string("deprecated block states");
            return;
        case kSetCommandBlockData: skip_command_block_data(in); return;
        case kPlaceLegacyBlockWithCommandBlockData:
            in.skip_bytes(4, "legacy command block");
            skip_command_block_data(in);
            return;
        case kPlaceRuntimeBlock: in.skip_bytes(2, "runtime pool index"); return;
        case kPlaceRuntimeBlockWide: in.skip_bytes(4, "runtime pool index"); return;
        case kPlaceRuntimeBlockWithCommandBlockData:
            in.skip_bytes(2, "runtime pool index");
            skip_command_block_data(in);
            return;
        case kPlaceRuntimeBlockWithCommandBlockDataWide:
            in.skip_bytes(4, "runtime pool index");
            skip_command_block_data(in);
            return;
        case kPlaceCommandBlockWithCommandBlockData:
            in.skip_bytes(2, "command block data");
            skip_command_block_data(in);
            return;
        case kPlaceRuntimeBlockWithChestData:
            in.skip_bytes(2, "runtime pool index");
            skip_chest_data(in);
            return;
        case kPlaceRuntimeBlockWithChestDataWide:
            in.skip_bytes(4, "runtime pool index");
            skip_chest_data(in);
            return;
        case kPlaceLegacyBlockWithChestData:
            in.skip_bytes(4, "legacy chest block");
            skip_chest_data(in);
            return;
        case kPlaceBlockWithNbtData:
            // Three 16-bit values: block id, states id and the prefix before the NBT.
            in.skip_bytes(6, "NBT block header");
            skip_bdx_nbt_root(in);
            return;
        default: throw std::runtime_error("未知 command id=" + std::to_string(id));
    }
}

void BdxCommandExecutor::execute_placement(std::uint8_t id) {
    switch (id) {
        case kCreateConstantString: resolver.constants().add(in.read_string("constant string")); return;
        case kPlaceBlockWithStates: {
            // Operands are read into locals one by one because C++ does not fix the order in which
            // arguments are evaluated; two reads inside one call could swap the ids.
            const std::uint16_t name_id = in.read_u16_be("block constant id");
            const std::uint16_t states_id = in.read_u16_be("states constant id");
            ++counters.state_placements;
            place_block(resolver.resolve_state_ids(name_id, states_id));
            return;
        }
        case kPlaceLegacyBlock: {
            const std::uint16_t name_id = in.read_u16_be("block constant id");
            const std::uint16_t data = in.read_u16_be("legacy block data");
            ++counters.legacy_placements;
            place_block(resolver.resolve_legacy(name_id, data));
            return;
        }
        case kPlaceBlockWithStateText: {
            const std::uint16_t name_id = in.read_u16_be("block constant id");
            const std::string text = in.read_string("deprecated block states");
            ++counters.state_placements;
            place_block(resolver.resolve_state_text(name_id, text));
            return;
        }
        case kSetCommandBlockData:
            // Changes only the entity at the cursor: no block is placed or counted, and 0 is
            // passed because the command names no block. When entities are not kept, the payload
            // is still read but nothing is stored.
            if (auto entity = command_block_entity(read_command_block_data(in))) store_entity(std::move(*entity), 0);
            return;
        case kPlaceLegacyBlockWithCommandBlockData: {
            const std::uint16_t name_id = in.read_u16_be("block constant id");
            const std::uint16_t data = in.read_u16_be("legacy block data");
            // The payload is read before the block is resolved and placed, so a broken payload
            // throws with the position untouched.
            auto entity = command_block_entity(read_command_block_data(in));
            place_block(resolver.resolve_legacy(name_id, data), std::move(entity));
            return;
        }
        case kPlaceRuntimeBlock:
        case kPlaceRuntimeBlockWide:
        case kPlaceRuntimeBlockWithCommandBlockData:
        case kPlaceRuntimeBlockWithCommandBlockDataWide:
        case kPlaceRuntimeBlockWithChestData:
        case kPlaceRuntimeBlockWithChestDataWide: place_from_runtime_pool(id); return;
        case kPlaceCommandBlockWithCommandBlockData: {
            const std::uint16_t data = in.read_u16_be("command block data");
            const CommandBlockData record = read_command_block_data(in);
            ++counters.legacy_placements;
            // The stream names no block here, so the record's mode and the data value choose it,
            // and the same record then supplies the entity.
            place_block(resolver.resolve_command_block(record.mode, data), command_block_entity(record));
            return;
        }
        case kPlaceLegacyBlockWithChestData: {
            const std::uint16_t name_id = in.read_u16_be("block constant id");
            const std::uint16_t data = in.read_u16_be("legacy block data");
            auto entity = chest_entity();
            ++counters.legacy_placements;
            place_block(resolver.resolve_legacy(name_id, data), std::move(entity));
            return;
        }
        case kPlaceBlockWithNbtData: {
            const std::uint16_t name_id = in.read_u16_be("block constant id");
            const std::uint16_t states_id = in.read_u16_be("states constant id");
            // Read only to step past it; the value is not used.
            in.read_u16_be("NBT prefix");
            // Read even when entities are not kept, since the compound can still decide which
            // block is placed below.
            nbt::tag_compound entity = read_bdx_nbt_compound(in, structure.max_tree_bytes);
            ++counters.state_placements;
            std::uint32_t block = resolver.resolve_state_ids(name_id, states_id);
            // When the name is not found, the block resolved from the ids stands. This must come
            // before the compound is moved into place_block.
            if (const std::string* name = resolver.constants().find(name_id)) {
                block = block_with_its_entity(entities.registry, *name, block, entity);
            }
            place_block(block, std::move(entity));
            return;
        }
        default: throw std::runtime_error("未知 command id=" + std::to_string(id));
    }
}

void BdxCommandExecutor::place_from_runtime_pool(std::uint8_t id) {
    const bool wide_index = id == kPlaceRuntimeBlockWide || id == kPlaceRuntimeBlockWithCommandBlockDataWide ||
                            id == kPlaceRuntimeBlockWithChestDataWide;
    // Only the index width differs: 1 is stored as 00 01 in the narrow form and as 00 00 00 01 in
    // the wide one. A wrong width would shift every later read.
    const std::uint32_t index = wide_index ? in.read_u32_be("runtime pool index") : in.read_u16_be("runtime pool index");
    std::optional<nbt::tag_compound> entity;
    if (id == kPlaceRuntimeBlockWithCommandBlockData || id == kPlaceRuntimeBlockWithCommandBlockDataWide)
        entity = command_block_entity(read_command_block_data(in));
    if (id == kPlaceRuntimeBlockWithChestData || id == kPlaceRuntimeBlockWithChestDataWide) entity = chest_entity();
    ++counters.pool_placements;
    place_block(resolver.resolve_pool_index(structure.runtime_pool_id, index), std::move(entity));
}

// Common end of the single placements. Without a compound, the entity at the cursor is erased, so
// that a replaced block's data does not stay with the new block.
void BdxCommandExecutor::place_block(std::uint32_t runtime_id, std::optional<nbt::tag_compound> compound) {
    if (compound) {
        store_entity(std::move(*compound), runtime_id);
    } else {
        erase_block_entity(entities, cursor);
    }
    structure.placed_columns.record(cursor.x, cursor.z);
    if (structure.placement_sink) structure.placement_sink(cursor, runtime_id);
    // Air has by now cleared the entity, marked its column and reached placement_sink, but it is
    // neither sent to the world sink nor counted.
    if (runtime_id == air) return;
    if (structure.world_block_sink) structure.world_block_sink(cursor, runtime_id);
    ++structure.block_count;
}

std::optional<nbt::tag_compound> BdxCommandExecutor::command_block_entity(const CommandBlockData& record) const {
    if (!entities.keep) return std::nullopt;
    return build_bdx_command_block_nbt(record);
}

// Unlike command_block_entity, this reads the stream itself, so it must be called exactly at the
// payload, and both branches must advance past it.
std::optional<nbt::tag_compound> BdxCommandExecutor::chest_entity() {
    if (!entities.keep) {
        check_chest_data(in);
        return std::nullopt;
    }
    return read_chest_data(in);
}

void BdxCommandExecutor::store_entity(nbt::tag_compound compound, std::uint32_t runtime_id) {
    // Stores at the current cursor, so it has to run before any later move.
    store_block_entity(entities, cursor, std::move(compound), unmarked_block_id(runtime_id));
}

}  // namespace korvel
