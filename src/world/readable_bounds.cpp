#include "world/readable_bounds.hpp"

#include "world/world_chunk_sink.hpp"

namespace korvel {
namespace {

bool readable(std::int64_t chunk) { return chunk >= kLowestReadableChunk && chunk <= kHighestReadableChunk; }

// The chunk of the run first .. first + count - 1 to name: an end outside the bound, else the first.
std::int64_t chunk_to_name(std::int64_t first, std::int64_t count) {
    const std::int64_t last = first + count - 1;
    return readable(first) && !readable(last) ? last : first;
}

}  // namespace

Result<void> check_placement_readable(SubChunkPos origin, Size size) {
    const std::int64_t x = chunk_to_name(origin.x, chunk_count_x(size));
    const std::int64_t z = chunk_to_name(origin.z, chunk_count_z(size));
    if (readable(x) && readable(z)) return make_ok();
    return make_error("目标区块超出世界可读范围: " + chunk_detail(x, z));
}

}  // namespace korvel
