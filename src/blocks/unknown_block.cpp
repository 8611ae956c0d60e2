#include "blocks/unknown_block.hpp"

#include <string>
#include <utility>

#include "blocks/block_text_resolver.hpp"

namespace korvel {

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

}  // namespace korvel
