// Chunk columns of an MCFunction structure, produced on demand from the boxes:
// each requested column applies the commands that touch it in file order, so
// a later command overwrites an earlier one where their boxes meet.
#include <algorithm>
#include <utility>

#include "formats/command_streams/materialisation_bound.hpp"
#include "formats/mcfunction/mcfunction_structure.hpp"

namespace korvel {
namespace {

std::string too_many_subchunks() {
    return "MCFunction 请求展开量超过限制 " + std::to_string(kMaxSubchunksPerRequest);
}

// How many subchunks of keys first..last the column does not hold yet, in
// min(range, held) steps.
std::size_t missing_subchunks(const ChunkData& column, std::int64_t first, std::int64_t last) {
    const auto span = static_cast<std::uint64_t>(last - first + 1);
    std::uint64_t held = 0;
    if (span <= column.subchunks.size()) {
        for (std::int64_t key = first; key <= last; ++key) held += column.subchunks.contains(static_cast<std::int32_t>(key));
    } else {
        for (const auto& entry : column.subchunks) held += entry.first >= first && entry.first <= last;
    }
    const std::uint64_t missing = span - held;
    return missing > kMaxSubchunksPerRequest ? kMaxSubchunksPerRequest + 1 : static_cast<std::size_t>(missing);
}

SubChunkBlocks air_subchunk(std::uint32_t air) {
    SubChunkBlocks blocks;
    blocks.layers[0].fill(air);
    blocks.layers[1].fill(air);
    return blocks;
}

// Calls `visit(cx, cz)` once for every column in the union of the ranges,
// clipped to 0..nx-1 and 0..nz-1, sweeping slabs of rows between range edges.
template <typename Visit>
Result<void> for_each_covered_column(std::vector<ColumnRange> ranges, std::int64_t nx, std::int64_t nz, Visit&& visit) {
    std::vector<ColumnRange> clipped;
    clipped.reserve(ranges.size());
    for (ColumnRange r : ranges) {
        r.x0 = std::max<std::int64_t>(r.x0, 0);
        r.z0 = std::max<std::int64_t>(r.z0, 0);
        r.x1 = std::min(r.x1, nx - 1);
        r.z1 = std::min(r.z1, nz - 1);
        if (r.x0 <= r.x1 && r.z0 <= r.z1) clipped.push_back(r);
    }
    ranges = std::vector<ColumnRange>();
    std::sort(clipped.begin(), clipped.end(), [](const ColumnRange& a, const ColumnRange& b) { return a.z0 < b.z0; });
    std::vector<std::int64_t> edges;
    edges.reserve(clipped.size() * 2);
    for (const ColumnRange& r : clipped) {
        edges.push_back(r.z0);
        edges.push_back(r.z1 + 1);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    std::vector<ColumnRange> active;
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    std::size_t next = 0;
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        const std::int64_t slab_begin = edges[e];
        const std::int64_t slab_end = edges[e + 1];
        while (next < clipped.size() && clipped[next].z0 <= slab_begin) active.push_back(clipped[next++]);
        std::erase_if(active, [&](const ColumnRange& r) { return r.z1 < slab_begin; });
        if (active.empty()) continue;
        spans.clear();
        for (const ColumnRange& r : active) spans.emplace_back(r.x0, r.x1);
        std::sort(spans.begin(), spans.end());
        std::size_t merged = 0;
        for (std::size_t i = 1; i < spans.size(); ++i) {
            if (spans[i].first <= spans[merged].second + 1) {
                spans[merged].second = std::max(spans[merged].second, spans[i].second);
            } else {
                spans[++merged] = spans[i];
            }
        }
        spans.resize(merged + 1);
        for (std::int64_t cz = slab_begin; cz < slab_end; ++cz) {
            for (const auto& [x0, x1] : spans) {
                for (std::int64_t cx = x0; cx <= x1; ++cx) {
                    Result<void> visited = visit(static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz));
                    if (!visited.ok) return visited;
                }
            }
        }
    }
    return make_ok();
}

}  // namespace

Result<ChunkDataMap> McFunctionStructure::get_chunks(std::span<const ChunkPos> positions) const {
    ChunkDataMap chunks;
    for (const ChunkPos& pos : positions) chunks.try_emplace(pos);
    index_.ensure_built(commands_, extent_.base_size, extent_.offset);
    SubchunkAllowance allowance;
    for (auto& [pos, column] : chunks) {
        Result<void> filled = fill_column(pos, column, allowance);
        if (!filled.ok) return forward_error<ChunkDataMap>(filled);
    }
    return make_value(std::move(chunks));
}

Result<void> McFunctionStructure::fill_column(ChunkPos pos, ChunkData& column, SubchunkAllowance& allowance) const {
    Result<void> outcome = make_ok();
    index_.for_each_command(pos, [&](std::uint32_t i) {
        if (outcome.ok) outcome = clip_box_to_chunk(pos, column, commands_[i], allowance);
    });
    return outcome;
}

Result<void> McFunctionStructure::clip_box_to_chunk(ChunkPos pos, ChunkData& column, const McFunctionCommand& command,
                                                    SubchunkAllowance& allowance) const {
    const BlockPos o = extent_.offset;
    const std::int64_t chunk_x = std::int64_t{pos.x} * 16;
    const std::int64_t chunk_z = std::int64_t{pos.z} * 16;
    const std::int64_t x0 = std::max(std::int64_t{o.x} + command.x_min, chunk_x);
    const std::int64_t x1 = std::min(chunk_x + 15, std::int64_t{o.x} + command.x_max);
    const std::int64_t z0 = std::max(std::int64_t{o.z} + command.z_min, chunk_z);
    const std::int64_t z1 = std::min(chunk_z + 15, std::int64_t{o.z} + command.z_max);
    if (x0 > x1 || z0 > z1) return make_ok();
    const std::int64_t u = std::int64_t{o.y} + command.y_min;
    const std::int64_t w = std::int64_t{o.y} + command.y_max;
    const std::uint32_t air = registry_.air_runtime_id;
    const std::int64_t first_key = floor_div16(u - 64);
    const std::int64_t last_key = floor_div16(w - 64);
    if (!allowance.take(missing_subchunks(column, first_key, last_key))) return make_error(too_many_subchunks());
    for (std::int64_t key = first_key; key <= last_key; ++key) {
        auto found = column.subchunks.find(static_cast<std::int32_t>(key));
        if (found == column.subchunks.end()) {
            found = column.subchunks.emplace(static_cast<std::int32_t>(key), air_subchunk(air)).first;
            if (command.runtime_id == air) continue;
        }
        BlockLayer& layer = found->second.layers[0];
        const std::int64_t base = key * 16 + 64;
        const auto lx0 = static_cast<std::size_t>(x0 - chunk_x);
        const auto run = static_cast<std::size_t>(x1 - x0 + 1);
        for (std::int64_t y = std::max(u, base); y <= std::min(base + 15, w); ++y) {
            for (std::int64_t z = z0; z <= z1; ++z) {
                const std::size_t row = static_cast<std::size_t>((y - base) * 256 + (z - chunk_z) * 16);
                std::fill_n(layer.begin() + static_cast<std::ptrdiff_t>(row + lx0), run, command.runtime_id);
            }
        }
    }
    return make_ok();
}

Result<std::size_t> McFunctionStructure::count_non_air_blocks() const {
    std::lock_guard<std::mutex> lock(count_mutex_);
    if (!non_air_count_) {
        Result<std::uint64_t> counted = count_covered_columns();
        if (!counted.ok) return forward_error<std::size_t>(counted);
        non_air_count_ = counted.value;
    }
    return make_value(static_cast<std::size_t>(*non_air_count_));
}

// Only columns some command covers can hold blocks, so only those are built.
Result<std::uint64_t> McFunctionStructure::count_covered_columns() const {
    const Size size = extent_.size;
    index_.ensure_built(commands_, extent_.base_size, extent_.offset);
    const std::uint32_t air = registry_.air_runtime_id;
    std::uint64_t total = 0;
    Result<void> walked = for_each_covered_column(
        index_.covered_ranges(commands_, extent_.offset), chunk_count_x(size), chunk_count_z(size),
        [&](std::int32_t cx, std::int32_t cz) -> Result<void> {
            const ChunkPos pos{cx, cz};
            Result<ChunkDataMap> chunks = get_chunks(std::span<const ChunkPos>(&pos, 1));
            if (!chunks.ok) return forward_error<void>(chunks);
            for (const auto& [key, blocks] : chunks.value.begin()->second.subchunks) {
                total += static_cast<std::uint64_t>(
                    std::count_if(blocks.layers[0].begin(), blocks.layers[0].end(), [air](std::uint32_t v) { return v != air; }));
            }
            return make_ok();
        });
    if (!walked.ok) return forward_error<std::uint64_t>(walked);
    return make_value(total);
}

}  // namespace korvel
