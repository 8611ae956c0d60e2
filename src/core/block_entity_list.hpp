#pragma once
// The block entities a reader keeps in the order it meets them: one to a
// cell, a later one replacing the earlier in its place, each counted at what
// it takes (its node in the position index, its slot in the list and its
// bytes as allocated) in the allowance the reader shares with its other
// stores. The budget alone bounds how many there are.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/kept_bytes.hpp"
#include "core/value_types.hpp"

namespace korvel {

class BlockEntityList {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Entities count in `kept`, which outlives the list.
    explicit BlockEntityList(KeptBytes& kept) : kept_(&kept) {}

    // The entity at pos from now on, replacing the one there in its place;
    // throws std::length_error, keeping what was there, past the allowance.
    void set(BlockPos pos, Bytes nbt);
    std::size_t size() const { return entities_.size(); }

    // Hands back the entities in the order met and empties the list; the
    // index's nodes go back to the allowance, the entities stay counted.
    std::vector<BlockEntity> take();

private:
    // By x, then y and z.
    struct CellOrder {
        bool operator()(const BlockPos& a, const BlockPos& b) const noexcept;
    };

    // Positions to their entity's place in the list.
    using Index = std::map<BlockPos, std::size_t, CellOrder>;

    // What an entity takes beside its slot: its index node and its bytes.
    static std::uint64_t entry_bytes(const Bytes& nbt);
    // A new cell's entity; its index node goes at `hint`.
    void append(Index::const_iterator hint, BlockPos pos, Bytes nbt);

    std::vector<BlockEntity> entities_;
    Index index_;
    KeptBytes* kept_;
};

}  // namespace korvel
