#pragma once
// Bytes as lower-case hex text, the form the Node cross-check scripts print.
#include <cstdint>
#include <string>
#include <vector>

namespace korvel::testkit {

inline std::string hex_of(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

}  // namespace korvel::testkit
