/*
 * Turns a runtime identifier into the public block-state form: the resolver bound to the calling
 * thread answers from its cache, and the typed NBT values become properties.
 */
#include "world_storage/block_state_lookup.hpp"

#include "world_storage/block_resolver.hpp"

namespace Delvane {

std::optional<BlockState> lookupBlockState(std::uint32_t runtimeId) {
    const std::optional<detail::NativeBlockState> cached =
        BlockResolverCache::current().cachedStateForRuntimeId(runtimeId);
    if (!cached) return std::nullopt;
    BlockState state;
    state.name = cached->name;
    state.states = detail::toBlockStateProperties(cached->states);
    state.version = cached->version;
    return state;
}

}  // namespace Delvane
