#pragma once
// The chunk set of writers that materialise a whole structure with one chunk
// request, and the memory that set is estimated to take, for the window and
// budget checks they run before asking for it.
#include <cstdint>
#include <vector>

#include "core/value_types.hpp"

namespace korvel {

// Chunk columns covering the structure's x and z extents.
std::uint64_t whole_structure_chunk_count(const Size& size);

// Every column (cx, cz) of the structure, cx outer and cz inner.
std::vector<ChunkPos> whole_structure_chunk_positions(const Size& size);

// Estimated bytes of all those columns at once with `layers` block layers:
// per column 16 KiB per layer and subchunk of height plus 8 KiB, at least
// 64 KiB. Saturates instead of wrapping.
std::uint64_t whole_structure_chunk_bytes(const Size& size, std::uint32_t layers);

}  // namespace korvel
