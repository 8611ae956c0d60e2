#pragma once
// Block-entity compounds travel as little-endian NBT bytes with an empty root
// name, the form Bedrock worlds store.
#include <cstdint>
#include <vector>

namespace nbt {
class tag;
}

namespace korvel {

// Type byte, empty name and payload, little-endian. What the NBT library
// refuses to write (over-long strings, oversized or mixed lists) is thrown.
std::vector<std::uint8_t> nbt_to_le_bytes(const nbt::tag& tag);

}  // namespace korvel
