#pragma once
// Runtime ids of a file's palette entries with their data values, each
// resolved once: a file names a few texts for millions of blocks, and resolving
// a text costs far more than finding it again.
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "blocks/runtime_registry.hpp"

namespace korvel {

// Pairs kept; past this many distinct (entry, data) pairs the rest resolve each time.
inline constexpr std::size_t kMaxCachedPaletteBlocks = 65536;

class PaletteBlockIds {
public:
    // `resolve_block_or_unknown` of palette entry `entry`, whose text is `text`.
    std::uint32_t resolve(RuntimeRegistry& registry, std::uint64_t entry, std::string_view text, std::uint16_t data);

private:
    std::unordered_map<std::uint64_t, std::uint32_t> ids_;
};

}  // namespace korvel
