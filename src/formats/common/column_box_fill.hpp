#pragma once
// Writes one box of a command-script structure into a chunk column: the box
// is clipped to the column's 16 x 16 positions, its height is not, and the
// subchunks it needs are created air-filled, counted against the request's
// allowance before any is made.
#include <cstdint>
#include <optional>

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

}  // namespace korvel
