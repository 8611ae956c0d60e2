#pragma once
// The chunks a world as a source can read: every block coordinate of the
// chunk fits in int32. A placement writes nowhere else, so whatever it writes
// can be read back.
#include <cstdint>

#include "core/value_types.hpp"
#include "platform/result.hpp"

namespace korvel {

inline constexpr std::int64_t kLowestReadableChunk = -134217728;
inline constexpr std::int64_t kHighestReadableChunk = 134217727;

// Fails naming the first chunk of the structure's columns, placed with its
// minimum corner in chunk (origin.x, origin.z), that lies outside the bound.
Result<void> check_placement_readable(SubChunkPos origin, Size size);

}  // namespace korvel
