/*
 * Reads environment variables as presence, text or strictly parsed decimal numbers, reporting a
 * bad number as empty rather than throwing.
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace korvel::platform {

bool env_present(const char* name) { return std::getenv(name) != nullptr; }

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::uint64_t> parse_decimal_u64(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value never wraps: after 1844674407370955161 a digit 5
        // gives exactly UINT64_MAX and passes, while a 6 lowers the limit to 1844674407370955160
        // and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint64_t> env_decimal(const char* name) {
    const auto text = env_text(name);
    if (!text) return std::nullopt;
    return parse_decimal_u64(*text);
}

}  // namespace korvel::platform
