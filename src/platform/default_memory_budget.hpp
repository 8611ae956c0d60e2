#pragma once
// The soft memory budget of a call that names none. It lives at the bottom so
// that the NBT reader bounds its trees by it too when a caller gives no budget.
#include <cstdint>

namespace korvel {

// 450 MiB: what a soft memory budget of 0 stands for.
inline constexpr std::uint64_t kDefaultSoftMemoryBudget = 471'859'200;

}  // namespace korvel
