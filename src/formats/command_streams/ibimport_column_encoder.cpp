/*
 * Copies one box of a column into a flat grid of runtime ids and passes it to emit_fill_boxes,
 * which gets each id's state text through the caller's cache.
 */
#include "formats/command_streams/ibimport_column_encoder.hpp"

#include <vector>

#include "formats/command_streams/ibimport_state_text.hpp"
#include "formats/common/chunk_block_at.hpp"

namespace korvel {

void write_chunk_commands(StringWriter& writer, const ChunkData& column, const RuntimeRegistry& registry, int x0,
                          int x1, int z0, int z1, int ny, std::unordered_map<std::uint32_t, std::string>& cache) {
    const int dx = x1 - x0;
    const int dz = z1 - z0;
    std::vector<std::uint32_t> grid(static_cast<std::size_t>(dx) * static_cast<std::size_t>(dz) * static_cast<std::size_t>(ny));
    // Cells run x fastest, then z, then y, so a block sits at (y * dz + z - z0) * dx + x - x0.
    std::size_t at = 0;
    for (int y = 0; y < ny; ++y)
        for (int z = z0; z < z1; ++z)
            for (int x = x0; x < x1; ++x) grid[at++] = subchunk_block_at(column, registry, x, y, z);
    emit_fill_boxes(writer, grid, registry.air_runtime_id, x0, z0, dx, dz, ny,
                    [&](std::uint32_t id) { return cached_state_text(cache, registry, id); });
}

}  // namespace korvel
