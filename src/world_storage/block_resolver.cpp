/*
 * Answers block lookups in both directions between runtime ids and states by calling the installed
 * resolver's functions and remembering what they found. Lookups hold the cache's mutex for their
 * whole length, resolver calls included, so those functions run one at a time for each cache.
 * Installing a resolver replaces the functions, empties the caches and takes a new generation
 * number under the same lock. Caches keyed by entry bytes are bounded and simply stop growing, so
 * a caller must always be ready for a miss.
 */
#include "world_storage/block_resolver.hpp"

#include <cstring>

namespace Delvane {

namespace {

// The key borrows the caller's bytes for the lookup; insertBounded makes the copy that is stored.
std::string_view asKey(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

detail::NativeBlockState nativeStateFromResolver(const BlockState& state) {
    detail::NativeBlockState native;
    native.name = detail::withMinecraftNamespace(state.name);
    native.states = detail::toNbtValueMap(state.states);
    // Version 0 counts as not given and is replaced by the default, so a native state built here
    // never carries 0 from the resolver.
    native.version = state.version == 0 ? defaultBlockStateVersion : state.version;
    return native;
}

// Used when only the name is known: the states stay empty.
detail::NativeBlockState nativeStateFromName(std::string_view name) {
    detail::NativeBlockState native;
    native.name = detail::withMinecraftNamespace(name);
    native.version = defaultBlockStateVersion;
    return native;
}

// The two shifts rotate left by 31, bringing the high bits that the multiplication stirred down to
// where the next one spreads them again.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v * 0x9E3779B97F4A7C15ull;
    h = (h << 31) | (h >> 33);
    return h * 0xC2B2AE3D27D4EB4Full;
}

}  // namespace

std::size_t BlockResolverCache::BytesHash::operator()(std::string_view bytes) const {
    // Two independent lanes over 16 bytes per step halve the multiply chain.
    std::uint64_t a = 0x27D4EB2F165667C5ull ^ bytes.size();
    // The length is seeded into the first lane only; this one starts from a fixed value.
    std::uint64_t b = 0x165667B19E3779F9ull;
    std::size_t i = 0;
    for (; i + 16 <= bytes.size(); i += 16) {
        std::uint64_t v[2];
        std::memcpy(v, bytes.data() + i, 16);
        a = mix(a, v[0]);
        b = mix(b, v[1]);
    }
    // Takes the last 0 to 15 bytes, padded with zeros. For 20 bytes the loop runs once and 4 bytes
    // land in the first word. The padding alone would make "a" and "a" plus a zero byte look
    // alike; the length in the seed tells them apart.
    std::uint64_t tail[2] = {0, 0};
    std::memcpy(tail, bytes.data() + i, bytes.size() - i);
    a = mix(a, tail[0]);
    b = mix(b, tail[1]);
    const std::uint64_t h = mix(a, b);
    return static_cast<std::size_t>(h ^ (h >> 29));
}

// The bound pointer carries no type, so whoever binds it must bind a BlockResolverCache. With
// nothing bound, callers share one cache that has no resolver unless one is installed in it, so
// lookups there give nothing and air gives 0.
BlockResolverCache& BlockResolverCache::current() {
    static BlockResolverCache knows_no_block;
    const void* bound = korvel::detail::current_call_binding();
    if (bound == nullptr) return knows_no_block;
    return *static_cast<BlockResolverCache*>(const_cast<void*>(bound));
}

// One counter serves all caches, so two of them do not share a generation number, and a number
// remembered from one cannot match another. Only uniqueness matters, so relaxed order is enough.
std::uint64_t BlockResolverCache::nextGeneration() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

void BlockResolverCache::install(BlockResolver resolver) {
    std::lock_guard lock(mutex_);
    resolver_ = std::move(resolver);
    // Cleared before the lock is released, or a lookup could pair the new resolver with an id
    // found by the old one.
    clearCachesLocked();
}

// The caller must hold the mutex.
void BlockResolverCache::clearCachesLocked() {
    stateCache_.clear();
    // Assigning a fresh cache resets the entries and their byte total together; clearing the
    // entries alone would leave the total too high and refuse later keys.
    runtimeIdCache_ = {};
    decodedStateCache_ = {};
    generation_.store(nextGeneration(), std::memory_order_release);
}

// Once a bound is reached new entries are turned away and none is evicted. The mutex must be held.
template <typename V>
void BlockResolverCache::insertBounded(BytesKeyedCache<V>& cache, std::string_view key, const V& value) {
    if (cache.entries.size() >= kEntryCacheMaxEntries) return;
    if (key.size() > kEntryCacheMaxKeyBytes) return;
    if (cache.keyBytes + key.size() > kEntryCacheMaxTotalBytes) return;
    // The total grows only when the key was new, so storing a key again neither replaces its value
    // nor counts its bytes twice.
    if (cache.entries.emplace(std::string(key), value).second) cache.keyBytes += key.size();
}

// Falls from the resolver's own air function to the lookup by name, and to 0 when neither gives an
// id.
std::uint32_t BlockResolverCache::resolveAirRuntimeId() {
    std::lock_guard lock(mutex_);
    if (resolver_.airRuntimeId) return resolver_.airRuntimeId();
    if (resolver_.runtimeIdForName) return resolver_.runtimeIdForName("minecraft:air").value_or(0);
    return 0;
}

// The name goes to the resolver as given; unlike cachedRuntimeIdForState, no namespace is added.
std::optional<std::uint32_t> BlockResolverCache::resolveDefaultRuntimeId(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (!resolver_.runtimeIdForName) return std::nullopt;
    return resolver_.runtimeIdForName(name);
}

std::optional<std::uint32_t> BlockResolverCache::resolveLegacyRuntimeId(std::string_view name, std::uint16_t data) {
    std::lock_guard lock(mutex_);
    if (!resolver_.runtimeIdForLegacyName) return std::nullopt;
    return resolver_.runtimeIdForLegacyName(name, data);
}

std::optional<std::uint32_t> BlockResolverCache::resolveNumericRuntimeId(std::uint8_t id, std::uint8_t data) {
    std::lock_guard lock(mutex_);
    if (!resolver_.runtimeIdForNumericId) return std::nullopt;
    return resolver_.runtimeIdForNumericId(id, data);
}

std::optional<detail::NativeBlockState> BlockResolverCache::cachedStateForRuntimeId(std::uint32_t runtimeId) {
    std::lock_guard lock(mutex_);
    if (const auto hit = stateCache_.find(runtimeId); hit != stateCache_.end()) return hit->second;
    std::optional<detail::NativeBlockState> built;
    if (resolver_.stateForRuntimeId) {
        const std::optional<BlockState> state = resolver_.stateForRuntimeId(runtimeId);
        if (state && !state->name.empty()) built = nativeStateFromResolver(*state);
    }
    // The name is asked for only when no state with a non-empty name came back.
    if (!built && resolver_.nameForRuntimeId) {
        const std::optional<std::string> name = resolver_.nameForRuntimeId(runtimeId);
        if (name && !name->empty()) built = nativeStateFromName(*name);
    }
    // Only successes are remembered, so an unknown id asks the resolver again each time.
    if (built) stateCache_.emplace(runtimeId, *built);
    return built;
}

std::optional<std::uint32_t> BlockResolverCache::cachedRuntimeIdForState(std::string_view name,
                                                                         const detail::NbtValueMap& states,
                                                                         std::int32_t version,
                                                                         std::span<const std::uint8_t> entryBytes) {
    std::lock_guard lock(mutex_);
    const std::string_view key = asKey(entryBytes);
    // Without entry bytes the cache is bypassed both ways, since unrelated states would otherwise
    // share the empty key.
    if (!key.empty()) {
        if (const auto hit = runtimeIdCache_.entries.find(key); hit != runtimeIdCache_.entries.end()) {
            return hit->second;
        }
    }
    const std::string fullName = detail::withMinecraftNamespace(name);
    std::optional<std::uint32_t> result;
    if (resolver_.runtimeIdForState) {
        BlockState state;
        state.name = fullName;
        state.states = detail::toBlockStateProperties(states);
        state.version = version;
        result = resolver_.runtimeIdForState(state);
    }
    // The fallback ignores the states and version: a block whose name is known but whose state is
    // not gets the id the resolver gives for its name.
    if (!result && resolver_.runtimeIdForName) {
        result = resolver_.runtimeIdForName(fullName);
    }
    if (result && !key.empty()) insertBounded(runtimeIdCache_, key, *result);
    return result;
}

// Looks only at what cachedRuntimeIdForState stored and never asks the resolver, so an empty
// result means not cached, not unknown.
std::optional<std::uint32_t> BlockResolverCache::findRuntimeId(std::span<const std::uint8_t> entryBytes) {
    std::lock_guard lock(mutex_);
    const auto hit = runtimeIdCache_.entries.find(asKey(entryBytes));
    if (hit == runtimeIdCache_.entries.end()) return std::nullopt;
    return hit->second;
}

std::optional<BlockState> BlockResolverCache::findDecodedState(std::span<const std::uint8_t> entryBytes) {
    std::lock_guard lock(mutex_);
    const auto hit = decodedStateCache_.entries.find(asKey(entryBytes));
    if (hit == decodedStateCache_.entries.end()) return std::nullopt;
    // Returned as a copy, which stays valid after the lock is gone and the caches are cleared.
    return hit->second;
}

// May store nothing when a bound is reached, so the caller should keep using its own state.
void BlockResolverCache::storeDecodedState(std::span<const std::uint8_t> entryBytes, const BlockState& state) {
    std::lock_guard lock(mutex_);
    insertBounded(decodedStateCache_, asKey(entryBytes), state);
}

}  // namespace Delvane
