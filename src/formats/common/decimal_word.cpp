/*
 * Parses whole words as 32-bit decimals, giving nothing for stray characters, a lone minus, a plus
 * sign or overflow.
 */
#include "formats/common/decimal_word.hpp"

#include "core/int32_range.hpp"

namespace korvel {

std::optional<std::int32_t> parse_int32_word(std::string_view word) {
    const bool negative = !word.empty() && word.front() == '-';
    if (negative) word.remove_prefix(1);
    if (word.empty()) return std::nullopt;
    // One past INT32_MAX is the magnitude of INT32_MIN.
    const std::int64_t limit = negative ? -kInt32Min : kInt32Max;
    std::int64_t magnitude = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        // Checked after each digit, so the 64-bit magnitude cannot overflow however long the word
        // is.
        if (magnitude > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::optional<std::int32_t> parse_coordinate_token(std::string_view token) {
    if (token.empty()) return std::nullopt;
    if (token.front() == '~') {
        token.remove_prefix(1);
        // A bare tilde means 0, and "~5" gives the same 5 as "5"; the caller cannot tell them
        // apart.
        if (token.empty()) return 0;
    }
    return parse_int32_word(token);
}

}  // namespace korvel
