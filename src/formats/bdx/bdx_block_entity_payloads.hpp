#pragma once
// The block-entity payloads of BDX commands: command-block records, chest
// records and raw little-endian NBT compounds, read into compounds for a full
// read or skipped (with the structure of NBT checked) for a bounds read.
#include <cstdint>
#include <string>

#include "formats/bdx/brotli_stream_buffer.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel {

// The largest block entity kept, as serialised little-endian NBT.
inline constexpr std::size_t kBdxBlockEntityByteLimit = 4194304;

struct CommandBlockData {
    std::uint32_t mode = 0;  // 0 impulse, 1 repeating, 2 chain
    std::string command;
    std::string custom_name;
    std::string last_output;
    std::int32_t tick_delay = 0;
    bool execute_on_first_tick = false;
    bool track_output = false;
    bool conditional = false;
    bool needs_redstone = false;
};

CommandBlockData read_command_block_data(BrotliStreamBuffer& buffer);
void skip_command_block_data(BrotliStreamBuffer& buffer);
nbt::tag_compound build_bdx_command_block_nbt(const CommandBlockData& data);

// The "Items" list of a chest record; the store names the compound.
nbt::tag_compound read_chest_data(BrotliStreamBuffer& buffer);
// The same reads and failures, building nothing.
void check_chest_data(BrotliStreamBuffer& buffer);
void skip_chest_data(BrotliStreamBuffer& buffer);

// One named little-endian compound through the NBT library, read from no
// more of the stream than a kept block entity may hold plus its root name,
// its tag tree bounded by max_tree_bytes (the call's budget).
nbt::tag_compound read_bdx_nbt_compound(BrotliStreamBuffer& buffer, std::uint64_t max_tree_bytes);
// The root of a compound payload (type, name and value), checked as it is skipped.
void skip_bdx_nbt_root(BrotliStreamBuffer& buffer);
void skip_bdx_nbt_value(BrotliStreamBuffer& buffer, std::uint8_t type, int depth);

}  // namespace korvel
