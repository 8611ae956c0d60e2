/*
 * Enumerates the chunks of a whole structure and estimates their bytes from its size.
 */
#include "formats/common/whole_structure_chunks.hpp"

#include <algorithm>
#include <limits>

namespace korvel {

std::uint64_t whole_structure_chunk_count(const Size& size) {
    return static_cast<std::uint64_t>(chunk_count_x(size)) * static_cast<std::uint64_t>(chunk_count_z(size));
}

std::vector<ChunkPos> whole_structure_chunk_positions(const Size& size) {
    std::vector<ChunkPos> positions;
    positions.reserve(static_cast<std::size_t>(whole_structure_chunk_count(size)));
    // x is the outer loop: a 2 by 2 grid gives (0,0), (0,1), (1,0), (1,1).
    for (std::int32_t cx = 0; cx < chunk_count_x(size); ++cx)
        for (std::int32_t cz = 0; cz < chunk_count_z(size); ++cz) positions.push_back(ChunkPos{cx, cz});
    return positions;
}

std::uint64_t whole_structure_chunk_bytes(const Size& size, std::uint32_t layers) {
    const std::uint64_t subchunks = size.y > 0 ? (static_cast<std::uint64_t>(size.y) + 15) / 16 : 0;
    // Height 17 rounds up to 2 subchunks; with 2 layers that is 2 * 2 * 16384 + 8192 = 73728. One
    // subchunk gives 40960, raised to 65536.
    const std::uint64_t per_column = std::max<std::uint64_t>(65536, subchunks * layers * 16384 + 8192);
    std::uint64_t total = 0;
    // An overflowing product becomes the largest value, so it still compares as too big.
    if (__builtin_mul_overflow(per_column, whole_structure_chunk_count(size), &total))
        return std::numeric_limits<std::uint64_t>::max();
    return total;
}

}  // namespace korvel
