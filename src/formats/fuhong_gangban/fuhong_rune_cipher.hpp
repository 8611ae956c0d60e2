#pragma once
// The rune cipher of FuHong V5 files: every code point of the JSON text is
// XORed with one byte of a fixed 11-byte key and shifted by its index mod 3.
// The key is part of the file format (reader and writer must agree on it),
// not a secret.
#include <array>
#include <cstdint>
#include <string>

namespace korvel {

inline constexpr std::array<std::uint8_t, 11> kFuHongV5RuneKey = {0x4B, 0x6F, 0x72, 0x76, 0x65, 0x6C,
                                                                  0x46, 0x48, 0x76, 0x35, 0x21};

inline constexpr std::uint32_t kMaxUnicodeScalar = 0x10FFFF;

constexpr bool is_unicode_scalar(std::uint64_t rune) {
    return rune <= kMaxUnicodeScalar && (rune < 0xD800 || rune > 0xDFFF);
}

// (e - i mod 3) XOR K[i mod 11] without wrapping: a result that is not a
// Unicode scalar value (a negative difference included) is left for the
// caller to reject.
constexpr std::uint64_t decipher_fuhong_rune(std::uint32_t enciphered, std::uint64_t index) {
    return (static_cast<std::uint64_t>(enciphered) - index % 3) ^ kFuHongV5RuneKey[index % 11];
}

// Appends a code point of at most 0x10FFFF in its shortest UTF-8 form; returns the byte count.
inline std::size_t write_utf8(std::uint32_t rune, char* out) {
    if (rune < 0x80) {
        out[0] = static_cast<char>(rune);
        return 1;
    }
    if (rune < 0x800) {
        out[0] = static_cast<char>(0xC0 | (rune >> 6));
        out[1] = static_cast<char>(0x80 | (rune & 0x3F));
        return 2;
    }
    if (rune < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (rune >> 12));
        out[1] = static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (rune & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (rune >> 18));
    out[1] = static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (rune & 0x3F));
    return 4;
}

// Byte count of a UTF-8 sequence from its lead byte; 0 for a byte that cannot lead.
constexpr std::size_t utf8_sequence_length(std::uint8_t lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

// The payload bits of a lead byte of a sequence of the given length.
constexpr std::uint32_t utf8_lead_bits(std::uint8_t lead, std::size_t length) {
    constexpr std::uint8_t masks[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    return lead & masks[length];
}

}  // namespace korvel
