#pragma once
// level.dat: a little-endian header (10, then the payload length) before one
// little-endian NBT root compound, which the library keeps as raw bytes.
#include <cstdint>
#include <string_view>
#include <vector>

namespace Delvane::detail {

inline constexpr std::uint32_t kLevelDatHeader = 10;
inline constexpr std::size_t kLevelDatHeaderBytes = 8;
inline constexpr std::string_view kLevelNameText = "World";

// The payload of a new world.
std::vector<std::uint8_t> defaultLevelDat();

}  // namespace Delvane::detail
