/*
 * Turns a command block's little-endian NBT into one compact JSON object. The bytes are parsed
 * into a tag tree, entities with another id yield nothing, and the remaining fields are read from
 * the tree. The mode is the exception: it comes from the block's runtime id.
 */
#include "formats/command_streams/ibimport_command_block_json.hpp"

#include <sstream>

#include <nlohmann/json.hpp>

#include "blocks/state_text.hpp"
#include "formats/command_streams/base64_text.hpp"
#include "formats/common/nbt_child_tags.hpp"
#include "nbt/io/stream_reader.hpp"

namespace korvel {
namespace {

constexpr std::string_view kCommandBlockId = "CommandBlock";

// The reader returns the root name with the compound; only the compound is kept.
std::unique_ptr<nbt::tag_compound> read_le_compound(const std::vector<std::uint8_t>& bytes) {
    std::istringstream in(std::string(bytes.begin(), bytes.end()), std::ios::binary);
    return nbt::io::read_compound(in, endian::little).second;
}

// A missing tag, or one that has no int32 value, counts as 0.
std::int32_t nbt_int_value(const nbt::value* value) { return tag_as_int32(value).value_or(0); }

// An unknown runtime id gives 0, as does any block that is neither a chain nor a repeating command
// block. The default namespace is stripped first, so names match with or without it.
int command_block_mode(std::uint32_t runtime_id, const RuntimeRegistry& registry) {
    const std::optional<BlockState> state = registry.find_block_state(runtime_id);
    if (!state) return 0;
    std::string_view name = state->name;
    if (name.starts_with(kDefaultNamespace)) name.remove_prefix(kDefaultNamespace.size());
    if (name == "chain_command_block") return 1;
    if (name == "repeating_command_block") return 2;
    return 0;
}

std::string relative(std::int32_t v) { return "~" + std::to_string(v); }

}  // namespace

bool ibimport_keeps_block_entity(std::string_view id) { return id == kCommandBlockId; }

bool is_command_block_nbt(const std::vector<std::uint8_t>& nbt) {
    if (nbt.empty()) return false;
    const auto root = read_le_compound(nbt);
    return ibimport_keeps_block_entity(nbt_string_value(find_child_tag(*root, "id")));
}

std::optional<std::string> command_block_json(const std::vector<std::uint8_t>& nbt, BlockPos position,
                                              std::uint32_t runtime_id, const RuntimeRegistry& registry) {
    if (nbt.empty()) return std::nullopt;
    const auto root = read_le_compound(nbt);
    if (!ibimport_keeps_block_entity(nbt_string_value(find_child_tag(*root, "id")))) return std::nullopt;
    // Position (3, -1, 0) is written as "~3", "~-1" and "~0". Base64 lets a command with arbitrary
    // bytes pass through a JSON string unchanged.
    nlohmann::json object{{"posX", relative(position.x)},
                          {"posY", relative(position.y)},
                          {"posZ", relative(position.z)},
                          {"CommandMessage", encode_base64(nbt_string_value(find_child_tag(*root, "Command")))},
                          {"Commandtitle", nbt_string_value(find_child_tag(*root, "CustomName"))},
                          {"mode", command_block_mode(runtime_id, registry)},
                          {"isTime", nbt_int_value(find_child_tag(*root, "TickDelay"))},
                          {"Conditional", nbt_int_value(find_child_tag(*root, "conditionalMode")) != 0 ? 1 : 0}};
    // Written only when "auto" is 0 or missing. The reading side takes a missing isRedstone as
    // false and sets "auto" to 1, so the flag survives a round trip.
    if (nbt_int_value(find_child_tag(*root, "auto")) == 0) object["isRedstone"] = true;
    return object.dump();
}

}  // namespace korvel
