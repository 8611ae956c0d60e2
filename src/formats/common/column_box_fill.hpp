#pragma once
// Writes one box of a command-script structure into a chunk column: the box
// is clipped to the column's 16 x 16 positions, its height is not, and the
// subchunks it needs are created air-filled, counted against the request's
// allowance before any is made.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/value_types.hpp"
#include "core/waterlogged_cells.hpp"
#include "formats/common/materialisation_bound.hpp"

namespace korvel {

// A box in world block coordinates (offset applied), bounds included.
struct WorldBox {
    std::int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0, z0 = 0, z1 = 0;

    std::uint64_t volume() const {
        return static_cast<std::uint64_t>(x1 - x0 + 1) * static_cast<std::uint64_t>(z1 - z0 + 1) *
               static_cast<std::uint64_t>(y1 - y0 + 1);
    }
};

// The part of the box inside the column, or nothing when they do not meet.
std::optional<WorldBox> clip_box_to_column(const WorldBox& box, ChunkPos pos);

// Writes `runtime_id` into layer 0 over a box already clipped to the column,
// and for an identifier marked as waterlogged still water into layer 1 (an
// unmarked one clears water there). False, writing nothing, when its missing
// subchunks pass the allowance.
bool fill_clipped_box(ChunkPos pos, ChunkData& column, const WorldBox& clipped, std::uint32_t runtime_id,
                      CellBlocks cells, SubchunkAllowance& allowance);

// One box of a column request, already clipped to the column, and its block.
struct ColumnFill {
    WorldBox box;
    std::uint32_t runtime_id = 0;
};

// Walking a column's fills from the last back: whether one of the largest
// fills seen so far contains a box whole, so that writing it is wasted work.
class CoveringFills {
public:
    // Remembers a box no seen fill contains as a candidate for the ones before it.
    bool hides(const WorldBox& box);

private:
    std::vector<WorldBox> candidates_;
};

// Writes the fills of `order` (command numbers, file order) into the column,
// a later one over an earlier one; `fill_of(i)` gives command i clipped to
// the column, or nothing. A fill a later one covers whole is skipped, so a box
// filled again and again costs one box, not the sum of the volumes. False, as
// fill_clipped_box, when the subchunks pass the allowance.
template <typename FillOf>
bool fill_column_boxes(ChunkPos pos, ChunkData& column, std::span<const std::uint32_t> order, FillOf&& fill_of,
                       CellBlocks cells, SubchunkAllowance& allowance) {
    std::vector<bool> skipped(order.size());
    CoveringFills covering;
    for (std::size_t k = order.size(); k-- > 0;) {
        const std::optional<ColumnFill> fill = fill_of(order[k]);
        skipped[k] = !fill || covering.hides(fill->box);
    }
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (skipped[k]) continue;
        const ColumnFill fill = *fill_of(order[k]);
        if (!fill_clipped_box(pos, column, fill.box, fill.runtime_id, cells, allowance)) return false;
    }
    return true;
}

}  // namespace korvel
