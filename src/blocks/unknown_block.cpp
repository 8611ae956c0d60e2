/*
 * Turns block names read from text into runtime ids, trying the registry's own lookup first. When
 * nothing resolves a name, one path falls back to the shared unknown block, and the other keeps an
 * add-on's state under its own name. Both may add an entry to the registry passed in.
 */
#include "blocks/unknown_block.hpp"

#include <string>
#include <utility>

#include "blocks/block_text_resolver.hpp"
#include "blocks/state_text.hpp"

namespace korvel {
namespace {

// "mike:palm_leave", not "stone" nor "minecraft:stone": a namespace and a
// name of their own.
bool names_addon_block(std::string_view name) {
    // The first colon splits the name, and both sides must be non-empty: ":leaf", "leaf" and
    // "mike:" all give false.
    const std::size_t colon = name.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon + 1 == name.size()) return false;
    // The prefix is compared with its colon and in any letter case, so "Minecraft:stone" counts as
    // the game's own.
    return !equals_ignore_case(name.substr(0, colon + 1), kDefaultNamespace);
}

// The version the tables' own states carry: a text's states are as that game types them.
std::int32_t tables_version(const RuntimeRegistry& registry) {
    const std::optional<BlockState> air = registry.find_block_state(registry.air_runtime_id);
    return air ? air->version : 0;
}

}  // namespace

std::uint32_t unknown_block_runtime_id(RuntimeRegistry& registry) {
    if (const auto found = registry.find_runtime_id_by_name(kUnknownBlockName, {})) return *found;
    return registry.get_or_assign_runtime_id(BlockState{std::string(kUnknownBlockName), {}, 0});
}

std::uint32_t resolve_block_or_unknown(RuntimeRegistry& registry, std::string_view name, std::uint16_t data) {
    if (const auto found = resolve_bedrock_block_text(registry, name, data)) return *found;
    return unknown_block_runtime_id(registry);
}

Result<std::uint32_t> keep_unmapped_block(RuntimeRegistry& registry, BlockState state) {
    if (const auto kept = registry.keep_unmapped_state(std::move(state))) return make_value(*kept);
    return make_failure<std::uint32_t>(std::string(kUnmappedStatesLimitError));
}

Result<std::optional<std::uint32_t>> resolve_named_block(RuntimeRegistry& registry, std::string_view name,
                                                         std::span<const BlockStateProperty> properties,
                                                         std::optional<std::uint16_t> data) {
    using Found = std::optional<std::uint32_t>;
    if (const Found id = resolve_bedrock_block(registry, name, properties, data)) return make_value(id);
    const std::string_view own_name = block_text_name(name);
    // A success holding nothing, not a failure, so a caller can tell "use your own fallback" from
    // the limit error below.
    if (!names_addon_block(own_name)) return make_value(Found{});
    BlockState state{std::string(own_name), {properties.begin(), properties.end()}, tables_version(registry)};
    const Result<std::uint32_t> kept = keep_unmapped_block(registry, std::move(state));
    // A failure here comes from keep_unmapped_block alone.
    if (!kept.ok) return forward_error<Found>(kept);
    return make_value(Found{kept.value});
}

}  // namespace korvel
