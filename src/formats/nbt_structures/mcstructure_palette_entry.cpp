/*
 * Turns a palette compound into a runtime id and a position key into a block index. An entry is
 * tried as plain air, then against the registry's mapping, and is otherwise kept as a block of its
 * own, so an error can come only from that last step.
 */
#include "formats/nbt_structures/mcstructure_palette_entry.hpp"

#include <string>
#include <utility>
#include <vector>

#include "blocks/bedrock_block_compound.hpp"
#include "blocks/block_text_resolver.hpp"
#include "blocks/state_text.hpp"
#include "blocks/unknown_block.hpp"
#include "core/int32_range.hpp"
#include "core/waterlogged_cells.hpp"
#include "formats/common/nbt_child_tags.hpp"
#include "nbt/tag_string.hpp"

namespace korvel {
namespace {

std::string entry_name(const nbt::tag_compound& entry) {
    const nbt::value* name = find_child_tag(entry, "name");
    // A name that is missing or not a string gives the unknown block's name, so the entry still
    // resolves.
    if (name == nullptr || !*name || name->get_type() != nbt::tag_type::String) return std::string(kUnknownBlockName);
    return name->as<nbt::tag_string>().get();
}

}  // namespace

Result<std::uint32_t> resolve_palette_entry(RuntimeRegistry& registry, const nbt::tag_compound& entry) {
    std::string name = entry_name(entry);
    std::vector<BlockStateProperty> properties = bedrock_compound_properties(entry);
    // Air that carries states takes the full route below.
    if (name == "minecraft:air" && properties.empty()) return make_value(registry.air_runtime_id);
    // A state saved by an older game upgrades from its own version.
    const std::int32_t version = tag_as_int32(find_child_tag(entry, "version")).value_or(0);
    const std::optional<std::uint32_t> id = resolve_bedrock_block(registry, name, properties, std::nullopt, version);
    // The file's own second layer says where water stands.
    if (id) return make_value(unmarked_block_id(*id));
    return keep_unmapped_block(registry, BlockState{std::move(name), std::move(properties), version});
}

std::optional<std::int32_t> parse_block_index_key(std::string_view key) {
    const bool negative = !key.empty() && key.front() == '-';
    if (negative) key.remove_prefix(1);
    if (key.empty()) return std::nullopt;
    const std::int64_t limit = negative ? -kInt32Min : kInt32Max;
    std::int64_t magnitude = 0;
    for (const char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        // Testing the limit after each digit keeps the magnitude from overflowing on a long text:
        // "2147483648" fails at its tenth digit, while "-2147483648" passes.
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace korvel
