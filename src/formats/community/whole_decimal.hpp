#pragma once
// A text that is entirely a base-10 integer in the int64 range, with an
// optional leading minus sign and nothing else.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel {

inline std::optional<std::int64_t> parse_whole_int64(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace korvel
