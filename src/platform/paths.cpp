/*
 * Converts between UTF-8 text and native paths, and builds bounded names for files placed beside
 * another. path_from_utf8 validates before it converts, so malformed text takes the raw-byte route
 * instead of reaching the u8string constructor. sibling_name_prefix keeps short names whole and
 * shortens long ones with a hash of the full name.
 */
#include "platform/paths.hpp"

#include <cstdint>

namespace korvel::platform {

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        std::uint32_t code = 0;
        // Lead bytes C0 and C1 could only start overlong forms, and those above F4 only values
        // past U+10FFFF, so they fall through to the rejection.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The sequence is cut off by the end of the text.
        if (n - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<std::uint8_t>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            code = (code << 6) | (cc & 0x3F);
        }
        // E0 80 AF decodes to 0x2F, which fits one byte, so this three-byte form is overlong and
        // rejected.
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF))) return false;
        if (code >= 0xD800 && code <= 0xDFFF) return false;
        i += extra + 1;
    }
    return true;
}

std::filesystem::path path_from_utf8(const char* text) {
    if (text == nullptr) return {};
    return path_from_utf8(std::string_view(text));
}

std::filesystem::path path_from_utf8(std::string_view text) {
    if (text.empty()) return {};
    if (is_valid_utf8(text)) {
        std::u8string u8(text.begin(), text.end());
        return std::filesystem::path(u8);
    }
    // Not UTF-8: fall back to the narrow code page, which on Linux is the raw bytes.
    return std::filesystem::path(std::string(text));
}

std::string narrow_path_text(const std::filesystem::path& path) { return path.string(); }

std::string utf8_path_text(const std::filesystem::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

namespace {

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;
constexpr std::size_t kHashDigits = 16;
constexpr char kCutMark = '~';

std::string name_hash(std::string_view name) {
    std::uint64_t hash = kFnvOffset;
    // FNV-1a, which gives the same result in every run and process. The cast keeps bytes from 0x80
    // up from being sign-extended.
    for (const char c : name) hash = (hash ^ static_cast<std::uint8_t>(c)) * kFnvPrime;
    static const char digits[] = "0123456789abcdef";
    std::string text(kHashDigits, '0');
    // Fills from the right, lowest four bits first, so leading zeros stay and the length is always
    // 16.
    for (std::size_t i = kHashDigits; i-- > 0; hash >>= 4) text[i] = digits[hash & 0x0F];
    return text;
}

bool is_continuation_byte(char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }

}  // namespace

std::string sibling_name_prefix(std::string_view lead, std::string_view name, std::string_view mark) {
    // Lead and mark may total at most 174 bytes, or the unsigned arithmetic for a cut name wraps.
    const std::size_t room = kMaxFileNameBytes - kUniqueTailBytes - lead.size() - mark.size();
    if (name.size() <= room) return std::string(lead) + std::string(name) + std::string(mark);
    // With a 1-byte lead and a 5-byte mark, room is 185 and kept 168, leaving 17 bytes for the cut
    // mark and hash. The loop then backs up while the first dropped byte is a continuation byte.
    std::size_t kept = room - 1 - kHashDigits;
    while (kept > 0 && is_continuation_byte(name[kept])) --kept;
    return std::string(lead) + std::string(name.substr(0, kept)) + kCutMark + name_hash(name) + std::string(mark);
}

}  // namespace korvel::platform
