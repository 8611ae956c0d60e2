/*
 * Keeps block entities in a map sorted by chunk column and counts each set against the shared
 * allowance. Setting a cell first tries the places beside recently set entries and searches the
 * tree only when neither fits, which relies on map iterators staying valid while others are
 * inserted. Merging goes through the same path, so the later entity wins a shared cell.
 */
#include "core/block_entity_cells.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <utility>

#include "core/int32_range.hpp"
#include "core/map_entry_bytes.hpp"

namespace korvel {

std::uint64_t BlockEntityCells::entry_bytes(const Bytes& nbt) {
    return kTreeNodeBytes<BlockPos, Bytes> + byte_storage_bytes(nbt);
}

const std::uint64_t BlockEntityCells::kHintBytes = list_storage_bytes<CellMap::iterator>(kHintSlots + 1);

// Tests that hint < key <= next, which makes next exactly what a lower_bound search would return.
// A key equal to the hint's own fails the first test and is left to the search.
std::optional<BlockEntityCells::CellMap::iterator> BlockEntityCells::right_after(CellMap::iterator hint,
                                                                                const ColumnOrder::Key& key) {
    if (!(ColumnOrder::key_of(hint->first) < key)) return std::nullopt;
    const auto next = std::next(hint);
    if (next != cells_.end() && ColumnOrder::key_of(next->first) < key) return std::nullopt;
    return next;
}

BlockEntityCells::CellMap::iterator BlockEntityCells::lower_bound_of(const ColumnOrder::Key& key, std::int32_t x) {
    if (hints_.empty()) return cells_.lower_bound(key);
    if (const auto next = right_after(hints_.back(), key)) return *next;
    if (const auto next = right_after(hints_[hint_slot(x)], key)) return *next;
    return cells_.lower_bound(key);
}

void BlockEntityCells::set(BlockPos pos, Bytes nbt) {
    if (hints_.empty() && cells_.size() >= kCellsBeforeHints) {
        // Counted before the slots are made, so a refusal leaves hints_ empty. Each slot must
        // start at a real entry because right_after dereferences it.
        kept_->add(kHintBytes);
        hints_.assign(kHintSlots + 1, cells_.begin());
    }
    // One look finds the cell or where it goes.
    const ColumnOrder::Key key = ColumnOrder::key_of(pos);
    auto found = lower_bound_of(key, pos.x);
    const bool held = found != cells_.end() && !(key < ColumnOrder::key_of(found->first));
    kept_->change(held ? entry_bytes(found->second) : 0, entry_bytes(nbt));
    if (held) {
        found->second = std::move(nbt);
    } else {
        found = cells_.emplace_hint(found, pos, std::move(nbt));
    }
    // Slots 0 to 255 go by x and slot 256 is the last set. x = -1 and x = 255 share slot 255; a
    // shared slot costs at most a search, since right_after checks the keys.
    if (!hints_.empty()) hints_[hint_slot(pos.x)] = hints_.back() = found;
}

void BlockEntityCells::clear() {
    for (const auto& [pos, nbt] : cells_) kept_->release(entry_bytes(nbt));
    if (!hints_.empty()) kept_->release(kHintBytes);
    // The slots hold iterators into cells_, so they must not outlive the entries.
    hints_ = {};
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
