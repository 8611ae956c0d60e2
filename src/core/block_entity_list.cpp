/*
 * Keeps block entities in the order their cells were first met, with a map from position to place
 * in the list. Setting a known cell swaps its bytes in place, and a new cell is appended. Entities
 * are never removed singly, which keeps the stored places right until take empties both.
 */
#include "core/block_entity_list.hpp"

#include <utility>

#include "core/map_entry_bytes.hpp"

namespace korvel {

bool BlockEntityList::CellOrder::operator()(const BlockPos& a, const BlockPos& b) const noexcept {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
}

std::uint64_t BlockEntityList::entry_bytes(const Bytes& nbt) {
    return kTreeNodeBytes<BlockPos, std::size_t> + byte_storage_bytes(nbt);
}

void BlockEntityList::set(BlockPos pos, Bytes nbt) {
    const auto found = index_.lower_bound(pos);
    if (found == index_.end() || index_.key_comp()(pos, found->first)) {
        append(found, pos, std::move(nbt));
        return;
    }
    Bytes& kept = entities_[found->second].nbt;
    kept_->change(byte_storage_bytes(kept), byte_storage_bytes(nbt));
    kept = std::move(nbt);
}

void BlockEntityList::append(Index::const_iterator hint, BlockPos pos, Bytes nbt) {
    const std::size_t capacity = entities_.capacity();
    const bool full = entities_.size() == capacity;
    const std::size_t grown = grown_list_capacity(capacity);
    // While the entities move, the old block and the new one are both held.
    kept_->add(entry_bytes(nbt) + (full ? list_storage_bytes<BlockEntity>(grown) : 0));
    if (full) {
        entities_.reserve(grown);
        kept_->release(list_storage_bytes<BlockEntity>(capacity));
    }
    // The size before the push is the new entity's place, so the index entry has to come first.
    index_.emplace_hint(hint, pos, entities_.size());
    entities_.push_back(BlockEntity{pos, std::move(nbt)});
}

std::vector<BlockEntity> BlockEntityList::take() {
    // Reads the index's size before clearing it, as afterwards it would release nothing.
    kept_->release(index_.size() * kTreeNodeBytes<BlockPos, std::size_t>);
    index_.clear();
    return std::exchange(entities_, {});
}

}  // namespace korvel
