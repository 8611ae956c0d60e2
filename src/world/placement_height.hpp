#pragma once
// The Overworld holds subchunks -4 to 19 only: a placement whose box reaches
// past them is refused before it writes anything, not at its first subchunk
// out of range, after the batches below it were written.
#include "core/value_types.hpp"
#include "platform/result.hpp"

namespace korvel {

// Fails, naming the structure's first chunk and the first subchunk Y out of
// range as the world sink would, when a structure of `size` placed with its
// minimum corner at subchunk `origin` leaves the Overworld's height.
Result<void> check_placement_height(SubChunkPos origin, Size size);

}  // namespace korvel
