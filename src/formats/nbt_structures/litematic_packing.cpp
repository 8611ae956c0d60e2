#include "formats/nbt_structures/litematic_packing.hpp"

#include <algorithm>
#include <bit>

namespace korvel {

std::uint8_t litematic_bits_per_entry(std::uint64_t palette_size) {
    if (palette_size < 2) return 2;
    return static_cast<std::uint8_t>(std::max<std::uint64_t>(2, std::bit_width(palette_size - 1)));
}

std::optional<std::uint64_t> litematic_word_count(std::uint8_t bits, std::uint64_t entries) {
    std::uint64_t total_bits = 0;
    if (__builtin_mul_overflow(entries, std::uint64_t{bits}, &total_bits)) return std::nullopt;
    return total_bits / 64 + (total_bits % 64 != 0 ? 1 : 0);
}

}  // namespace korvel
