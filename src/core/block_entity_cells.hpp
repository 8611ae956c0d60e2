#pragma once
// The block entities a reader keeps by cell: one to a cell, a later one
// replacing the earlier as a later block does, each counted at what it takes
// (its node and its bytes as allocated) in the allowance the reader shares
// with its other stores. Kept in chunk-column order, so the entities of a
// column are one range.
#include <cstdint>
#include <array>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "core/bounds_growth.hpp"
#include "core/kept_bytes.hpp"
#include "core/value_types.hpp"

namespace korvel {

class BlockEntityCells {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Entries count in `kept`, which outlives the cells; whoever clears the
    // cells' owner whole clears `kept` with them.
    explicit BlockEntityCells(KeptBytes& kept) : kept_(&kept) {}

    // What an entry of `nbt` takes: its node in the map and its bytes.
    static std::uint64_t entry_bytes(const Bytes& nbt);

    // The entity at pos from now on, replacing the one there; throws
    // std::length_error, keeping what was there, past the allowance.
    void set(BlockPos pos, Bytes nbt);
    // Gives the entries' bytes back to the allowance.
    void clear();
    // Sets every entity of `later` in turn, leaving it empty.
    void merge_from(BlockEntityCells& later);
    std::size_t size() const { return cells_.size(); }
    bool empty() const { return cells_.empty(); }

    // Every entity in column order; visit(pos, bytes).
    template <typename Visit>
    void for_each(Visit&& visit) const {
        for (const auto& [pos, nbt] : cells_) visit(pos, nbt);
    }
    // The entities of one chunk column of stored positions (x and z divided by 16).
    template <typename Visit>
    void for_each_in_column(std::int64_t column_x, std::int64_t column_z, Visit&& visit) const;

    // The first chunk column at or after (column_x, column_z) in column order
    // (x, then z) that holds an entity; none past the last.
    std::optional<std::array<std::int64_t, 2>> column_from(std::int64_t column_x, std::int64_t column_z) const;

    // The entities of the asked chunks, stored positions moved by `offset`
    // and down by the world floor offset, chunk-local in x and z; every asked
    // chunk has an entry, entities past the int32 range are left out.
    BlockEntityMap by_chunk(const WideCorner& offset, std::span<const ChunkPos> positions) const;

private:
    // By chunk column (x, then z), then y, x and z.
    struct ColumnOrder {
        bool operator()(const BlockPos& a, const BlockPos& b) const noexcept;
    };
    using CellMap = std::map<BlockPos, Bytes, ColumnOrder>;
    CellMap::const_iterator column_begin(std::int64_t column_x, std::int64_t column_z) const;

    CellMap cells_;
    KeptBytes* kept_;
};

template <typename Visit>
void BlockEntityCells::for_each_in_column(std::int64_t column_x, std::int64_t column_z, Visit&& visit) const {
    for (auto it = column_begin(column_x, column_z);
         it != cells_.end() && floor_div16(it->first.x) == column_x && floor_div16(it->first.z) == column_z; ++it) {
        visit(it->first, it->second);
    }
}

}  // namespace korvel
