/*
 * Converts bytes to base64 text and back, handling three bytes or four characters per step.
 * Decoding uses a 256-entry table built at compile time from the same alphabet string the encoder
 * indexes, so the two directions cannot drift apart. The decoder is strict: the first violation
 * drops the partial output and returns nothing, which lets a caller fall back to the raw text.
 */
#include "formats/command_streams/base64_text.hpp"

#include <array>
#include <cstdint>

namespace korvel {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kNotBase64 = -1;

constexpr std::array<std::int8_t, 256> make_decode_table() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = kNotBase64;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr std::array<std::int8_t, 256> kDecode = make_decode_table();

// The cast keeps bytes above 0x7F from becoming negative indexes where char is signed. Those
// bytes, and "=" itself, give -1.
int sextet(char c) { return kDecode[static_cast<unsigned char>(c)]; }

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        const int a = sextet(text[at]);
        const int b = sextet(text[at + 1]);
        if (a < 0 || b < 0) return std::nullopt;
        const char c3 = text[at + 2];
        const char c4 = text[at + 3];
        const int pads = (c3 == '=') + (c4 == '=');
        if (pads > 0 && !last) return std::nullopt;
        // Rejects a group such as "AB=C", where data follows a pad.
        if (c3 == '=' && c4 != '=') return std::nullopt;
        // A pad stands for six zero bits; looking it up would give -1 and refuse the group.
        const int c = c3 == '=' ? 0 : sextet(c3);
        const int d = c4 == '=' ? 0 : sextet(c4);
        if (c < 0 || d < 0) return std::nullopt;
        // With two pads only the top two bits of b reach the output byte. "QQ==" decodes to "A";
        // "QR==" has b = 17, whose low four bits are 1, so it is refused.
        if (pads == 2 && (b & 0x0F) != 0) return std::nullopt;
        if (pads == 1 && (c & 0x03) != 0) return std::nullopt;
        const std::uint32_t group = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
        out.push_back(static_cast<char>(group >> 16));
        if (pads < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
        if (pads < 1) out.push_back(static_cast<char>(group & 0xFF));
    }
    return out;
}

std::string encode_base64(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t n = bytes.size() - at < 3 ? bytes.size() - at : 3;
        std::uint32_t group = std::uint32_t(static_cast<unsigned char>(bytes[at])) << 16;
        if (n > 1) group |= std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 8;
        if (n > 2) group |= std::uint32_t(static_cast<unsigned char>(bytes[at + 2]));
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(n > 1 ? kAlphabet[(group >> 6) & 63] : '=');
        out.push_back(n > 2 ? kAlphabet[group & 63] : '=');
    }
    return out;
}

}  // namespace korvel
