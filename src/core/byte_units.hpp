#pragma once
// One mebibyte, for limits and figures given in whole MiB.
#include <cstdint>

namespace korvel {

inline constexpr std::uint64_t kMiB = 1'048'576;

}  // namespace korvel
