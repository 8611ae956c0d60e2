#pragma once
// The non-air blocks of a Litematic's regions, a cell that several regions
// cover counted once when any of them holds a block there.
#include <cstdint>
#include <span>

#include "formats/nbt_structures/litematic_regions.hpp"

namespace korvel {

// Swept along z, then y, then x into pieces that the same regions cover
// whole, so the cost is the cells the regions cover (with the logarithm of
// their number), not the square of their number.
std::uint64_t count_litematic_non_air(std::span<const PlacedLitematicRegion> regions, std::uint32_t air);

}  // namespace korvel
