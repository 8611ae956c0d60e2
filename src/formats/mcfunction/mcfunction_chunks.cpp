// Chunk columns of an MCFunction structure, produced on demand from the boxes:
// each requested column applies the commands that touch it in file order, so
// a later command overwrites an earlier one where their boxes meet.
#include <utility>

#include "formats/common/box_cell_count.hpp"
#include "formats/common/column_box_fill.hpp"
#include "formats/common/materialisation_bound.hpp"
#include "formats/common/occupied_box_columns.hpp"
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
    std::vector<std::uint32_t> order;
    index_.for_each_command(pos, [&](std::uint32_t i) { order.push_back(i); });
    const auto fill_of = [&](std::uint32_t i) { return column_fill_of(commands_[i], extent_.offset, pos); };
    if (!fill_column_boxes(pos, column, order, fill_of, cells_, allowance)) return make_error(too_many_subchunks());
    return make_ok();
}

std::optional<std::vector<ChunkPos>> McFunctionStructure::occupied_columns(std::uint64_t limit) const {
    index_.ensure_built(commands_, extent_.base_size, extent_.offset);
    return occupied_box_columns(index_.covered_ranges(commands_, extent_.offset), chunk_count_x(extent_.size),
                                chunk_count_z(extent_.size), limit);
}

Result<std::size_t> McFunctionStructure::count_non_air_blocks() const {
    return non_air_count_.get([this] { return count_covered_columns(); });
}

// Only columns some narrow command covers are built; wide fills count from their boxes.
Result<std::uint64_t> McFunctionStructure::count_covered_columns() const {
    index_.ensure_built(commands_, extent_.base_size, extent_.offset);
    return count_non_air_by_boxes(*this, std::span<const McFunctionCommand>(commands_), extent_.offset,
                                  registry_.air_runtime_id,
                                  [this] { return index_.covered_ranges(commands_, extent_.offset); });
}

}  // namespace korvel
