/*
 * Looks up a chunk's record indices; a miss adds no entry to the map.
 */
#include "core/chunk_index.hpp"

namespace korvel {

std::span<const std::uint32_t> ChunkIndex::records_in(ChunkPos pos) const {
    const auto found = chunks_.find(pos);
    if (found == chunks_.end()) return {};
    return found->second;
}

}  // namespace korvel
