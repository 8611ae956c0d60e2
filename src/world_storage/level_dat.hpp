#pragma once
// level.dat: a little-endian header (10, then the payload length) before one
// little-endian NBT root compound, which the library keeps as raw bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace Delvane::detail {

inline constexpr std::uint32_t kLevelDatHeader = 10;
inline constexpr std::size_t kLevelDatHeaderBytes = 8;
inline constexpr std::string_view kLevelNameText = "World";

// The payload of a new world.
std::vector<std::uint8_t> defaultLevelDat();

// The payload of a whole level.dat file; none when the file is too short for
// its header or for the length the header states. Trailing bytes are dropped.
std::optional<std::vector<std::uint8_t>> levelDatPayloadOf(std::span<const std::uint8_t> file);

}  // namespace Delvane::detail
