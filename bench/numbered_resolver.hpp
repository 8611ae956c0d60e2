#pragma once
// A block resolver for benchmarks that encode subchunks without the mapping
// assets: runtime id n is "minecraft:s<n>" and 0 is air. Installed once per
// program and bound to every thread that calls it.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "world_storage/block_resolver.hpp"

namespace korvel::bench {

inline void install_numbered_resolver() {
    static constexpr std::string_view kPrefix = "minecraft:s";
    Delvane::BlockResolver resolver;
    resolver.airRuntimeId = [] { return 0u; };
    resolver.stateForRuntimeId = [](std::uint32_t id) -> std::optional<Delvane::BlockState> {
        if (id == 0) return Delvane::BlockState{"minecraft:air", {}, 0};
        return Delvane::BlockState{std::string(kPrefix) + std::to_string(id), {{"level", 2, "", id % 16}}, 0};
    };
    resolver.runtimeIdForState = [](const Delvane::BlockState& state) -> std::optional<std::uint32_t> {
        if (state.name.rfind(kPrefix, 0) != 0) return 0u;
        std::uint32_t id = 0;
        std::from_chars(state.name.data() + kPrefix.size(), state.name.data() + state.name.size(), id);
        return id;
    };
    static Delvane::BlockResolverCache cache;
    cache.install(resolver);
    static Delvane::BoundBlockResolver bound(cache);
}

}  // namespace korvel::bench
