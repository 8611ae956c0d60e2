#include "core/block_entity_cells.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include "core/int32_range.hpp"
#include "core/map_entry_bytes.hpp"

namespace korvel {

bool BlockEntityCells::ColumnOrder::operator()(const BlockPos& a, const BlockPos& b) const noexcept {
    return std::make_tuple(floor_div16(a.x), floor_div16(a.z), a.y, a.x, a.z) <
           std::make_tuple(floor_div16(b.x), floor_div16(b.z), b.y, b.x, b.z);
}

std::uint64_t BlockEntityCells::entry_bytes(const Bytes& nbt) {
    return kTreeNodeBytes<BlockPos, Bytes> + byte_storage_bytes(nbt);
}

void BlockEntityCells::set(BlockPos pos, Bytes nbt) {
    const auto found = cells_.find(pos);
    kept_->change(found == cells_.end() ? 0 : entry_bytes(found->second), entry_bytes(nbt));
    if (found == cells_.end()) {
        cells_.emplace(pos, std::move(nbt));
    } else {
        found->second = std::move(nbt);
    }
}

void BlockEntityCells::clear() {
    for (const auto& [pos, nbt] : cells_) kept_->release(entry_bytes(nbt));
    cells_.clear();
}

void BlockEntityCells::merge_from(BlockEntityCells& later) {
    for (auto& [pos, nbt] : later.cells_) set(pos, std::move(nbt));
    later.clear();
}

BlockEntityCells::CellMap::const_iterator BlockEntityCells::column_begin(std::int64_t column_x,
                                                                         std::int64_t column_z) const {
    const std::int64_t x = column_x * 16, z = column_z * 16;
    if (!fits_int32(x) || !fits_int32(z)) return cells_.end();
    return cells_.lower_bound(BlockPos{static_cast<std::int32_t>(x), std::numeric_limits<std::int32_t>::min(),
                                       static_cast<std::int32_t>(z)});
}

std::optional<std::array<std::int64_t, 2>> BlockEntityCells::column_from(std::int64_t column_x,
                                                                         std::int64_t column_z) const {
    const std::int64_t x = std::max(column_x * 16, kInt32Min), z = std::max(column_z * 16, kInt32Min);
    if (x > kInt32Max) return std::nullopt;
    // No z of this column row is that far: the next row's first.
    if (z > kInt32Max) return column_from(column_x + 1, floor_div16(kInt32Min));
    const auto found = cells_.lower_bound(BlockPos{static_cast<std::int32_t>(x), std::numeric_limits<std::int32_t>::min(),
                                                   static_cast<std::int32_t>(z)});
    if (found == cells_.end()) return std::nullopt;
    return std::array<std::int64_t, 2>{floor_div16(found->first.x), floor_div16(found->first.z)};
}

BlockEntityMap BlockEntityCells::by_chunk(const WideCorner& offset, std::span<const ChunkPos> positions) const {
    BlockEntityMap chunks;
    for (const ChunkPos& pos : positions) chunks.try_emplace(pos);
    for (auto& entry : chunks) {
        const ChunkPos& chunk = entry.first;
        std::vector<BlockEntity>& list = entry.second;
        // The stored x and z that land in the chunk, over at most two stored columns a side.
        const std::int64_t x_first = std::int64_t{chunk.x} * 16 - offset[0];
        const std::int64_t z_first = std::int64_t{chunk.z} * 16 - offset[2];
        for (std::int64_t cx = floor_div16(x_first); cx <= floor_div16(x_first + 15); ++cx) {
            for (std::int64_t cz = floor_div16(z_first); cz <= floor_div16(z_first + 15); ++cz) {
                for_each_in_column(cx, cz, [&](const BlockPos& at, const Bytes& nbt) {
                    const std::int64_t lx = at.x - x_first, lz = at.z - z_first;
                    const std::int64_t y = std::int64_t{at.y} + offset[1] - kWorldFloorOffset;
                    if (lx < 0 || lx > 15 || lz < 0 || lz > 15 || !fits_int32(y)) return;
                    list.push_back(BlockEntity{BlockPos{static_cast<std::int32_t>(lx), static_cast<std::int32_t>(y),
                                                        static_cast<std::int32_t>(lz)},
                                               nbt});
                });
            }
        }
    }
    return chunks;
}

}  // namespace korvel
