// Chunk columns and block entities of an IBImport structure, produced on
// demand from the boxes: each requested column applies the commands that
// touch it in script order, so a later command overwrites an earlier one.
#include <utility>

#include "formats/command_streams/ibimport_structure.hpp"
#include "blocks/java_waterlogging.hpp"
#include "formats/common/box_cell_count.hpp"
#include "formats/common/column_box_fill.hpp"
#include "formats/common/materialisation_bound.hpp"
#include "formats/common/occupied_box_columns.hpp"

namespace korvel {
namespace {

std::string too_many_ibimport_subchunks() {
    return "IBImport 请求展开量超过限制 " + std::to_string(kMaxSubchunksPerRequest);
}

}  // namespace

// Gives the chunk columns the box covers once the structure offset is added. The sum is made in 64
// bits so a large offset cannot overflow. With offset 10, a box from x 0 to 10 lies at 10 to 20
// and touches columns 0 and 1.
std::optional<ColumnRange> IbImportStructure::columns_of(std::size_t i) const {
    const IbImportCommand& c = commands_[i];
    const BlockPos o = extent_.offset;
    return ColumnRange{floor_div16(std::int64_t{o.x} + c.x_min), floor_div16(std::int64_t{o.x} + c.x_max),
                       floor_div16(std::int64_t{o.z} + c.z_min), floor_div16(std::int64_t{o.z} + c.z_max)};
}

// The indexed ranges include the offset, so the lists fit only the offset they were built with;
// after a change the index must be cleared before it is used again.
void IbImportStructure::ensure_index() const {
    index_.ensure_built(commands_.size(), kIbImportIndexCells, [this](std::size_t i) { return columns_of(i); });
}

Result<ChunkDataMap> IbImportStructure::get_chunks(std::span<const ChunkPos> positions) const {
    ChunkDataMap chunks;
    // Every requested position gets an entry, even if no command touches it, and repeated
    // positions collapse into one.
    for (const ChunkPos& pos : positions) chunks.try_emplace(pos);
    ensure_index();
    // One allowance is shared by all columns, so the subchunk limit applies to the request as a
    // whole. The first column to exceed it fails the whole request.
    SubchunkAllowance allowance;
    for (auto& [pos, column] : chunks) {
        Result<void> filled = fill_column(pos, column, allowance);
        if (!filled.ok) return forward_error<ChunkDataMap>(filled);
    }
    return make_value(std::move(chunks));
}

Result<void> IbImportStructure::fill_column(ChunkPos pos, ChunkData& column, SubchunkAllowance& allowance) const {
    std::vector<std::uint32_t> order;
    // The numbers arrive ascending, which is script order, and the fill relies on that for later
    // commands to win. Returning true keeps the visit going; false would end it early.
    index_.for_each_command(pos, [&](std::uint32_t i) {
        order.push_back(i);
        return true;
    });
    const auto fill_of = [&](std::uint32_t i) { return column_fill_of(commands_[i], extent_.offset, pos); };
    if (!fill_column_boxes(pos, column, order, fill_of, cell_blocks_of(registry_), allowance)) {
        return make_error(too_many_ibimport_subchunks());
    }
    return make_ok();
}

// Requests one column at a time, so only one is held in memory and each gets a fresh subchunk
// allowance. An error from the visitor ends the walk and is passed on unchanged.
Result<void> IbImportStructure::visit_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const {
    if (!visitor) return make_error("chunk visitor is empty");
    for (const ChunkPos& pos : positions) {
        Result<ChunkDataMap> chunks = get_chunks(std::span<const ChunkPos>(&pos, 1));
        if (!chunks.ok) return forward_error<void>(chunks);
        // A successful request for one position holds exactly one entry, so begin() is that
        // column.
        Result<void> visited = visitor(pos, chunks.value.begin()->second);
        if (!visited.ok) return visited;
    }
    return make_ok();
}

// Goes through all stored entities on each call and keeps those whose column was requested.
// Requested columns without entities stay in the result with an empty list.
Result<BlockEntityMap> IbImportStructure::get_block_entities(std::span<const ChunkPos> positions) const {
    BlockEntityMap result;
    for (const ChunkPos& pos : positions) result.try_emplace(pos);
    const BlockPos o = extent_.offset;
    for (const BlockEntity& entity : block_entities_) {
        const std::int64_t x = std::int64_t{entity.position.x} + o.x;
        const std::int64_t y = std::int64_t{entity.position.y} + o.y;
        const std::int64_t z = std::int64_t{entity.position.z} + o.z;
        // Flooring matters for negative positions: x = -1 belongs to column -1 and becomes local x
        // -1 + 16 = 15, so local x and z stay within 0 to 15.
        const ChunkPos column{static_cast<std::int32_t>(floor_div16(x)), static_cast<std::int32_t>(floor_div16(z))};
        const auto found = result.find(column);
        if (found == result.end()) continue;
        found->second.push_back(BlockEntity{BlockPos{static_cast<std::int32_t>(x - std::int64_t{column.x} * 16),
                                                     static_cast<std::int32_t>(y - kWorldFloorOffset),
                                                     static_cast<std::int32_t>(z - std::int64_t{column.z} * 16)},
                                            entity.nbt});
    }
    return make_value(std::move(result));
}

// The index must be built first, since covered_ranges reads its lists without building them.
std::optional<std::vector<ChunkPos>> IbImportStructure::occupied_columns(std::uint64_t limit) const {
    ensure_index();
    return occupied_box_columns(index_.covered_ranges([this](std::size_t i) { return columns_of(i); }),
                                chunk_count_x(extent_.size), chunk_count_z(extent_.size), limit);
}

// Only columns some narrow command covers are built; wide fills count from their boxes.
Result<std::size_t> IbImportStructure::count_non_air_blocks() const {
    return non_air_count_.get([this] {
        ensure_index();
        return count_non_air_by_boxes(
            *this, std::span<const IbImportCommand>(commands_), extent_.offset, registry_.air_runtime_id,
            [this] { return index_.covered_ranges([this](std::size_t i) { return columns_of(i); }); });
    });
}

}  // namespace korvel
