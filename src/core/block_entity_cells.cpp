#include "core/block_entity_cells.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/int32_range.hpp"
#include "core/map_entry_bytes.hpp"

namespace korvel {

std::uint64_t BlockEntityCells::entry_bytes(const Bytes& nbt) {
    return kTreeNodeBytes<BlockPos, Bytes> + byte_storage_bytes(nbt);
}

void BlockEntityCells::set(BlockPos pos, Bytes nbt) {
    // One descent finds the cell or where it goes.
    const ColumnOrder::Key key = ColumnOrder::key_of(pos);
    const auto found = cells_.lower_bound(key);
    const bool held = found != cells_.end() && !(key < ColumnOrder::key_of(found->first));
    kept_->change(held ? entry_bytes(found->second) : 0, entry_bytes(nbt));
    if (held) {
        found->second = std::move(nbt);
    } else {
        cells_.emplace_hint(found, pos, std::move(nbt));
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

}  // namespace korvel
