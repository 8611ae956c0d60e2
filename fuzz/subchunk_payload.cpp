// Subchunk payloads from a hostile world: decoding into layers and into
// palette form must fail cleanly or succeed, and whatever decodes must
// re-encode to a payload that decodes to the same layers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "world_storage/block_resolver.hpp"
#include "world_storage/subchunk_codec.hpp"

namespace {

// Every distinct name gets its own id; ids map back to their names.
void installResolverOnce() {
    static const bool installed = [] {
        static std::vector<std::string> names{"minecraft:air"};
        Delvane::BlockResolver resolver;
        resolver.airRuntimeId = [] { return 0u; };
        resolver.nameForRuntimeId = [](std::uint32_t id) -> std::optional<std::string> {
            if (id >= names.size()) return std::nullopt;
            return names[id];
        };
        resolver.runtimeIdForName = [](std::string_view name) -> std::optional<std::uint32_t> {
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (names[i] == name) return static_cast<std::uint32_t>(i);
            }
            if (names.size() > 100000) return std::nullopt;
            names.emplace_back(name);
            return static_cast<std::uint32_t>(names.size() - 1);
        };
        static Delvane::BlockResolverCache cache;
        cache.install(resolver);
        static Delvane::BoundBlockResolver bound(cache);
        return true;
    }();
    (void)installed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    installResolverOnce();
    const std::span<const std::uint8_t> payload(data, size);
    try {
        Delvane::detail::decodeSubChunkPalette(payload);
    } catch (const std::runtime_error&) {
    }
    auto decoded = Delvane::decodeSubChunkPayload(payload, Delvane::SubChunkEncoding::disk,
                                                  korvel::kLowestBlockY, korvel::kHighestBlockY);
    if (!decoded.ok) return 0;
    auto encoded = Delvane::encodeSubChunkPayload(decoded.value, Delvane::SubChunkEncoding::disk, 4);
    if (!encoded.ok) std::abort();
    auto again = Delvane::decodeSubChunkPayload(encoded.value, Delvane::SubChunkEncoding::disk,
                                                korvel::kLowestBlockY, korvel::kHighestBlockY);
    if (!again.ok) std::abort();
    // Trailing all-air layers beyond the first are not written.
    const auto& before = decoded.value.layers();
    const auto& after = again.value.layers();
    if (after.size() > before.size()) std::abort();
    for (std::size_t i = 0; i < before.size(); ++i) {
        const Delvane::BlockLayer air(Delvane::kSubChunkBlockCount, 0u);
        const Delvane::BlockLayer& expected = before[i];
        if (i < after.size() ? after[i] != expected : expected != air) std::abort();
    }
    return 0;
}
