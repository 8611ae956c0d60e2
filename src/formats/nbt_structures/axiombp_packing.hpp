#pragma once
// The palette-index packing of blueprint regions: 4,096 indices of at least
// four bits each, as many whole indices per 64-bit long as fit, low bits first;
// an index never spans two longs.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace korvel {

inline constexpr std::size_t kAxiomRegionVolume = 4096;

constexpr std::uint32_t axiom_index_width(std::size_t palette_size) {
    if (palette_size <= 1) return 4;
    const auto needed = static_cast<std::uint32_t>(std::bit_width(palette_size - 1));
    return needed < 4 ? 4 : needed;
}

constexpr std::uint32_t axiom_indices_per_long(std::uint32_t width) { return 64 / width; }

}  // namespace korvel
