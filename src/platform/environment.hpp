#pragma once
// Environment variables: tuning, limits and diagnostics switches.
#include <cstdint>
#include <optional>
#include <string>

namespace korvel::platform {

bool env_present(const char* name);
std::optional<std::string> env_text(const char* name);

// The variable as a whole unsigned decimal number (digits only, no sign, no
// blanks, fits 64 bits); empty when unset or not such a number.
std::optional<std::uint64_t> env_decimal(const char* name);

// Parses a whole unsigned decimal number the same way, independent of the locale.
std::optional<std::uint64_t> parse_decimal_u64(const std::string& text);

}  // namespace korvel::platform
