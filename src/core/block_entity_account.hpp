#pragma once
// What a caller lets the block entities a structure hands it take: the
// structure charges each entity as it puts it in its answer, so a request
// past the room stops at the entity that passes it, not once its columns'
// entities are all made.
#include <cstdint>
#include <string>
#include <vector>

#include "core/value_types.hpp"

namespace korvel {

// What one entity of a column's list takes on the heap: its slot and its bytes.
std::uint64_t block_entity_bytes(const BlockEntity& entity);

// What one column's list and its entities' bytes take on the heap.
std::uint64_t block_entity_list_bytes(const std::vector<BlockEntity>& list);

// Why an answer stopped at the account's room; a caller that sees the
// account exceeded gives its own refusal instead.
inline constexpr const char* kPastEntityAccount = "block entities exceed the room given for them";

// What the block entities of the chunk columns a placement has in hand at
// each of its steps may take: a batch being made, the columns queued, the
// batch being written (whose world records take as much again).
inline constexpr std::uint64_t kPlacedEntityShares = 8;
constexpr std::uint64_t placed_entity_room(std::uint64_t budget) { return budget / kPlacedEntityShares; }

// A placement's refusal of one chunk column whose entities alone pass that room.
std::string placed_entities_refusal(ChunkPos chunk);

class BlockEntityAccount {
public:
    // `per_entity_bytes`: what the caller adds for each entity later (an index entry).
    explicit BlockEntityAccount(std::uint64_t room, std::uint64_t per_entity_bytes = 0)
        : room_(room), per_entity_bytes_(per_entity_bytes) {}

    // Charges one entity of the answer; false once the entities charged pass
    // the room, and every charge after that is refused too.
    bool charge(const BlockEntity& entity);
    // Every entity of the answer, in turn.
    bool charge(const BlockEntityMap& entities);
    bool exceeded() const { return exceeded_; }

private:
    std::uint64_t room_;
    std::uint64_t per_entity_bytes_;
    std::uint64_t charged_ = 0;
    bool exceeded_ = false;
};

}  // namespace korvel
