#pragma once
// A whole big-endian NBT document held in memory, parsed without copying it.
#include <cstdint>
#include <span>

#include "nbt/tag_compound.hpp"

namespace korvel {

// One named root tag that must be a compound (the NBT library's message
// otherwise), its tree bounded by `max_tree_bytes`; its name and any bytes
// after it are dropped.
nbt::tag_compound parse_nbt_compound_bytes(std::span<const std::uint8_t> bytes, std::uint64_t max_tree_bytes);

}  // namespace korvel
