#pragma once
// The packing of Litematic block states: entry i takes bits i·b .. i·b + b − 1
// of the concatenated 64-bit words, low bit first, so an entry may span two
// words.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace korvel {

// 2 below two entries, else the bit length of size − 1, at least 2.
std::uint8_t litematic_bits_per_entry(std::uint64_t palette_size);

// The fewest words holding `entries` entries of `bits` bits; none when the bit count overflows.
std::optional<std::uint64_t> litematic_word_count(std::uint8_t bits, std::uint64_t entries);

// Entry i; 0 past the last word.
inline std::uint32_t unpack_litematic_entry(std::span<const std::uint64_t> words, std::uint8_t bits, std::uint64_t i) {
    const std::uint64_t p = i * bits;
    const std::uint64_t w = p / 64;
    const unsigned s = static_cast<unsigned>(p % 64);
    if (w >= words.size()) return 0;
    std::uint64_t v = words[w] >> s;
    if (s + bits > 64 && w + 1 < words.size()) v |= words[w + 1] << (64 - s);
    return static_cast<std::uint32_t>(v & ((std::uint64_t{1} << bits) - 1));
}

// Entries one after the other from a given entry, as unpack_litematic_entry
// gives them, without a multiplication and division per entry.
class LitematicEntryCursor {
public:
    LitematicEntryCursor(std::span<const std::uint64_t> words, std::uint8_t bits, std::uint64_t first)
        : words_(words), bits_(bits), mask_((std::uint64_t{1} << bits) - 1) {
        const std::uint64_t p = first * bits;
        at_ = p / 64;
        shift_ = static_cast<unsigned>(p % 64);
        current_ = at_ < words_.size() ? words_[at_] : 0;
    }

    std::uint32_t next() {
        std::uint64_t v = current_ >> shift_;
        const unsigned end = shift_ + bits_;
        if (end >= 64) {
            ++at_;
            current_ = at_ < words_.size() ? words_[at_] : 0;
            if (end > 64) v |= current_ << (64 - shift_);
            shift_ = end - 64;
        } else {
            shift_ = end;
        }
        return static_cast<std::uint32_t>(v & mask_);
    }

private:
    std::span<const std::uint64_t> words_;
    unsigned bits_;
    std::uint64_t mask_;
    std::uint64_t at_ = 0;
    unsigned shift_ = 0;
    std::uint64_t current_ = 0;
};

// A buffer of at least ceil(count / 2) words holding `count` 32-bit indices
// (host order, as written by set_litematic_index) is packed in place into
// entries of `bits` bits (at most 32); returns the number of words used.
std::uint64_t pack_litematic_indices_in_place(std::span<std::uint64_t> buffer, std::uint64_t count, std::uint8_t bits);

// Index i of such a buffer before packing.
inline void set_litematic_index(std::span<std::uint64_t> buffer, std::uint64_t i, std::uint32_t value) {
    std::memcpy(reinterpret_cast<char*>(buffer.data()) + 4 * i, &value, 4);
}

}  // namespace korvel
