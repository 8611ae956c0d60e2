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
#include <utility>
#include <vector>

#include "core/bounds_growth.hpp"
#include "core/int32_range.hpp"
#include "core/kept_bytes.hpp"
#include "core/node_pool.hpp"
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

    // Every entity in column order; make(pos, bytes) gives the bytes that
    // replace them there, or none to keep them. Replaced in place, so a walk
    // over many entities looks none of them up again; throws
    // std::length_error, keeping what was there, past the allowance.
    template <typename Make>
    void replace_each(Make&& make);
    // The entities of one chunk column of stored positions (x and z divided by 16).
    template <typename Visit>
    void for_each_in_column(std::int64_t column_x, std::int64_t column_z, Visit&& visit) const;

    // The first chunk column at or after (column_x, column_z) in column order
    // (x, then z) that holds an entity; none past the last.
    std::optional<std::array<std::int64_t, 2>> column_from(std::int64_t column_x, std::int64_t column_z) const;

    // The entities of one chunk, stored positions moved by `offset` and down
    // by the world floor offset; visit(chunk-local pos, bytes), entities past
    // the int32 range left out.
    template <typename Visit>
    void for_each_in_chunk(const WideCorner& offset, ChunkPos chunk, Visit&& visit) const;

private:
    // By chunk column (x, then z), then y, z and x within it, as two numbers
    // compared in turn; a lookup works out its cell's numbers once and
    // compares them with each node's. Within a column it is the order of
    // the blocks (y, z, x): a chunk's entities come out in it, and files that
    // list theirs so are stored entry after entry.
    struct ColumnOrder {
        using is_transparent = void;
        using Key = std::array<std::uint64_t, 2>;
        static constexpr Key key_of(const BlockPos& at) noexcept {
            // A coordinate as an unsigned number of the same order.
            constexpr auto ordered = [](std::int32_t v) -> std::uint64_t {
                return static_cast<std::uint32_t>(v) ^ std::uint32_t{0x80000000};
            };
            const auto low_x = static_cast<std::uint64_t>(at.x & 15), low_z = static_cast<std::uint64_t>(at.z & 15);
            return {ordered(at.x >> 4) << 32 | ordered(at.z >> 4), ordered(at.y) << 8 | low_z << 4 | low_x};
        }
        bool operator()(const BlockPos& a, const BlockPos& b) const noexcept { return key_of(a) < key_of(b); }
        bool operator()(const Key& a, const BlockPos& b) const noexcept { return a < key_of(b); }
        bool operator()(const BlockPos& a, const Key& b) const noexcept { return key_of(a) < b; }
    };
    // Nodes from a pool of their own: see node_pool.hpp.
    using CellMap = std::map<BlockPos, Bytes, ColumnOrder, NodePoolAllocator<std::pair<const BlockPos, Bytes>>>;
    CellMap::const_iterator column_begin(std::int64_t column_x, std::int64_t column_z) const;
    // The first entry not before `key`, of a cell at `x`.
    CellMap::iterator lower_bound_of(const ColumnOrder::Key& key, std::int32_t x);
    // Whether `key` goes right after `hint`: the next entry, when so.
    std::optional<CellMap::iterator> right_after(CellMap::iterator hint, const ColumnOrder::Key& key);
    std::size_t hint_slot(std::int32_t x) const { return static_cast<std::uint32_t>(x) % kHintSlots; }

    // Files list their entities in rows along x or z, so an entity most often
    // goes right after the one set last (a row along x) or the one set last at
    // its x (a row along z). Those are kept to be looked at first, sparing most
    // sets a descent of the tree; the entry set last at each x (modulo the
    // slots) and, in the last slot, the one set last of all. Kept once the
    // cells are many, so the slots take little beside them.
    static constexpr std::size_t kHintSlots = 256;
    static constexpr std::size_t kCellsBeforeHints = 4096;
    static const std::uint64_t kHintBytes;

    CellMap cells_;
    KeptBytes* kept_;
    std::vector<CellMap::iterator> hints_;  // empty, or each an entry of the cells
};

template <typename Make>
void BlockEntityCells::replace_each(Make&& make) {
    for (auto& [pos, nbt] : cells_) {
        std::optional<Bytes> next = make(pos, static_cast<const Bytes&>(nbt));
        if (!next) continue;
        kept_->change(entry_bytes(nbt), entry_bytes(*next));
        nbt = std::move(*next);
    }
}

template <typename Visit>
void BlockEntityCells::for_each_in_chunk(const WideCorner& offset, ChunkPos chunk, Visit&& visit) const {
    // The stored x and z that land in the chunk, over at most two stored columns a side.
    const std::int64_t x_first = std::int64_t{chunk.x} * 16 - offset[0];
    const std::int64_t z_first = std::int64_t{chunk.z} * 16 - offset[2];
    for (std::int64_t cx = floor_div16(x_first); cx <= floor_div16(x_first + 15); ++cx) {
        for (std::int64_t cz = floor_div16(z_first); cz <= floor_div16(z_first + 15); ++cz) {
            for_each_in_column(cx, cz, [&](const BlockPos& at, const Bytes& nbt) {
                const std::int64_t lx = at.x - x_first, lz = at.z - z_first;
                const std::int64_t y = std::int64_t{at.y} + offset[1] - kWorldFloorOffset;
                if (lx < 0 || lx > 15 || lz < 0 || lz > 15 || !fits_int32(y)) return;
                visit(BlockPos{static_cast<std::int32_t>(lx), static_cast<std::int32_t>(y), static_cast<std::int32_t>(lz)},
                      nbt);
            });
        }
    }
}

template <typename Visit>
void BlockEntityCells::for_each_in_column(std::int64_t column_x, std::int64_t column_z, Visit&& visit) const {
    for (auto it = column_begin(column_x, column_z);
         it != cells_.end() && floor_div16(it->first.x) == column_x && floor_div16(it->first.z) == column_z; ++it) {
        visit(it->first, it->second);
    }
}

}  // namespace korvel
