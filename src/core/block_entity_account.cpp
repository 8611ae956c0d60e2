/*
 * Adds up what block entities take on the heap and stops an answer once the running total passes
 * its room. Charging a whole map goes entity by entity through the single charge, and both share
 * one flag that stays set once the room is passed.
 */
#include "core/block_entity_account.hpp"

#include "nbt/tree_footprint.hpp"

namespace korvel {

// The slot alone, not the list's capacity: a charge never counts more than
// block_entity_list_bytes counts of the list the entity ends in.
std::uint64_t block_entity_bytes(const BlockEntity& entity) {
    return sizeof(BlockEntity) + (entity.nbt.capacity() != 0 ? nbt::allocation_bytes(entity.nbt.capacity()) : 0);
}

std::uint64_t block_entity_list_bytes(const std::vector<BlockEntity>& list) {
    std::uint64_t bytes = nbt::storage_bytes(list.capacity(), sizeof(BlockEntity));
    for (const BlockEntity& entity : list)
        if (entity.nbt.capacity() != 0) bytes += nbt::allocation_bytes(entity.nbt.capacity());
    return bytes;
}

std::string placed_entities_refusal(ChunkPos chunk) {
    return "区块 (" + std::to_string(chunk.x) + ", " + std::to_string(chunk.z) +
           ") 的方块实体超过 soft_memory_budget；请提高 soft_memory_budget (korvel --budget)";
}

bool BlockEntityAccount::charge(const BlockEntity& entity) {
    if (exceeded_) return false;
    charged_ += block_entity_bytes(entity) + per_entity_bytes_;
    // Filling the room exactly still passes: with a room of 1000, charges totalling 1000 are
    // accepted and a total of 1001 sets the flag.
    exceeded_ = charged_ > room_;
    return !exceeded_;
}

bool BlockEntityAccount::charge(const BlockEntityMap& entities) {
    for (const auto& [column, list] : entities)
        for (const BlockEntity& entity : list)
            if (!charge(entity)) return false;
    return true;
}

}  // namespace korvel
