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

// Each word is written only after every index it overwrites has been read:
// with at most 32 bits an entry, word k is complete once index 2k + 1 is in.
std::uint64_t pack_litematic_indices_in_place(std::span<std::uint64_t> buffer, std::uint64_t count, std::uint8_t bits) {
    char* bytes = reinterpret_cast<char*>(buffer.data());
    std::uint64_t word = 0, words = 0;
    unsigned filled = 0;
    const auto emit = [&](std::uint64_t value) { std::memcpy(bytes + 8 * words++, &value, 8); };
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t index = 0;
        std::memcpy(&index, bytes + 4 * i, 4);
        word |= std::uint64_t{index} << filled;
        filled += bits;
        if (filled >= 64) {
            emit(word);
            filled -= 64;
            word = filled > 0 ? std::uint64_t{index} >> (bits - filled) : 0;
        }
    }
    if (filled > 0) emit(word);
    return words;
}

}  // namespace korvel
