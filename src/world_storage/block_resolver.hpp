#pragma once
// A block resolver: a registry's five translation functions with the caches
// of their answers. Each context owns one; a call binds its context's resolver
// to the thread for its duration (`BoundBlockResolver`), and the frame's worker
// threads inherit the binding, so two contexts never see each other's blocks.
// A thread with no binding sees a resolver that knows no block.
// Lock order: this cache's mutex may be held while a resolver function takes
// the registry's mutex, never the reverse; resolver functions must not call
// back into this cache.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/call_binding.hpp"
#include "world_storage/block_state_nbt.hpp"
#include "world_storage/java_item_table.hpp"

namespace Delvane {

struct BlockResolver {
    std::function<std::optional<std::string>(std::uint32_t)> nameForRuntimeId;
    std::function<std::optional<BlockState>(std::uint32_t)> stateForRuntimeId;
    std::function<std::optional<std::uint32_t>(std::string_view)> runtimeIdForName;
    std::function<std::uint32_t()> airRuntimeId;
    std::function<std::optional<std::uint32_t>(const BlockState&)> runtimeIdForState;
    // Old blocks as saves before the flattening name them: an old name with a
    // data value, and a pre-1.13 Java numeric id with one.
    std::function<std::optional<std::uint32_t>(std::string_view, std::uint16_t)> runtimeIdForLegacyName;
    std::function<std::optional<std::uint32_t>(std::uint8_t, std::uint8_t)> runtimeIdForNumericId;
};

// Bounds shared by the two caches keyed by palette-entry bytes; nothing is evicted.
inline constexpr std::size_t kEntryCacheMaxEntries = 16384;
inline constexpr std::size_t kEntryCacheMaxKeyBytes = 65536;
inline constexpr std::uint64_t kEntryCacheMaxTotalBytes = 8388608;

class BlockResolverCache {
public:
    // The resolver bound to the calling thread, or the one that knows no block.
    static BlockResolverCache& current();

    void install(BlockResolver resolver);
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    // The item names of the same context, for the items of its block entities.
    korvel::JavaItemConversion& item_conversion() { return itemConversion_; }

    std::uint32_t resolveAirRuntimeId();
    // The identifier of a block name's default state.
    std::optional<std::uint32_t> resolveDefaultRuntimeId(std::string_view name);
    // The identifier of an old block name with its data value ("minecraft:red_flower", 3).
    std::optional<std::uint32_t> resolveLegacyRuntimeId(std::string_view name, std::uint16_t data);
    // The identifier of a pre-1.13 Java numeric id with its data value (38, 3).
    std::optional<std::uint32_t> resolveNumericRuntimeId(std::uint8_t id, std::uint8_t data);
    std::optional<detail::NativeBlockState> cachedStateForRuntimeId(std::uint32_t runtimeId);
    std::optional<std::uint32_t> cachedRuntimeIdForState(std::string_view name, const detail::NbtValueMap& states,
                                                         std::int32_t version,
                                                         std::span<const std::uint8_t> entryBytes);
    std::optional<std::uint32_t> findRuntimeId(std::span<const std::uint8_t> entryBytes);
    std::optional<BlockState> findDecodedState(std::span<const std::uint8_t> entryBytes);
    void storeDecodedState(std::span<const std::uint8_t> entryBytes, const BlockState& state);

    BlockResolverCache() = default;
    BlockResolverCache(const BlockResolverCache&) = delete;
    BlockResolverCache& operator=(const BlockResolverCache&) = delete;

private:
    // Palette entries are short; eight bytes per step keeps hashing them cheap.
    struct BytesHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view bytes) const;
    };
    template <typename V>
    struct BytesKeyedCache {
        std::unordered_map<std::string, V, BytesHash, std::equal_to<>> entries;
        std::uint64_t keyBytes = 0;
    };

    void clearCachesLocked();
    template <typename V>
    static void insertBounded(BytesKeyedCache<V>& cache, std::string_view key, const V& value);

    std::mutex mutex_;
    BlockResolver resolver_;
    std::unordered_map<std::uint32_t, detail::NativeBlockState> stateCache_;
    BytesKeyedCache<std::uint32_t> runtimeIdCache_;
    BytesKeyedCache<BlockState> decodedStateCache_;
    korvel::JavaItemConversion itemConversion_;
    std::atomic<std::uint64_t> generation_{nextGeneration()};

    // Unique across every resolver, so caches keyed by generation never mix two resolvers.
    static std::uint64_t nextGeneration();
};

// Binds a resolver to the calling thread (and to the frame's workers started under it) for a scope.
class BoundBlockResolver {
public:
    explicit BoundBlockResolver(BlockResolverCache& resolver) noexcept : binding_(&resolver) {}

private:
    korvel::detail::ScopedCallBinding binding_;
};

}  // namespace Delvane
