// Chunk columns of an MCFunction structure, produced on demand from the boxes:
// each requested column applies the commands that touch it in file order, so
// a later command overwrites an earlier one where their boxes meet.
#include <algorithm>
#include <utility>

#include "formats/command_streams/column_box_fill.hpp"
#include "formats/command_streams/covered_columns.hpp"
#include "formats/command_streams/materialisation_bound.hpp"
#include "formats/mcfunction/mcfunction_structure.hpp"

namespace korvel {
namespace {

std::string too_many_subchunks() {
    return "MCFunction 请求展开量超过限制 " + std::to_string(kMaxSubchunksPerRequest);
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
    const WorldBox box{std::int64_t{o.x} + command.x_min, std::int64_t{o.x} + command.x_max,
                       std::int64_t{o.y} + command.y_min, std::int64_t{o.y} + command.y_max,
                       std::int64_t{o.z} + command.z_min, std::int64_t{o.z} + command.z_max};
    const std::optional<WorldBox> clipped = clip_box_to_column(box, pos);
    if (!clipped) return make_ok();
    if (!fill_clipped_box(pos, column, *clipped, command.runtime_id, registry_.air_runtime_id, allowance)) {
        return make_error(too_many_subchunks());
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
