#pragma once
// Java keeps a block's water as its waterlogged=true property; Bedrock keeps
// it as still water in the cell's second layer. An identifier can carry the
// Java form as a mark, and the chunk building gives a marked cell its water.
#include <cstdint>

namespace korvel {

// A first-layer identifier marked as standing in water; registry
// identifiers stay far below this bit.
inline constexpr std::uint32_t kWaterloggedMark = 0x80000000u;

constexpr bool is_waterlogged_id(std::uint32_t id) { return (id & kWaterloggedMark) != 0; }

// The block of a marked or unmarked identifier.
constexpr std::uint32_t unmarked_block_id(std::uint32_t id) { return id & ~kWaterloggedMark; }

// The blocks the chunk building writes of its own: air where nothing stands,
// and the still water under a marked block (air when the registry has none).
struct CellBlocks {
    std::uint32_t air = 0;
    std::uint32_t water = 0;
};

}  // namespace korvel
