#pragma once
// Block-entity compounds travel as little-endian NBT bytes with an empty root
// name, the form Bedrock worlds store.
#include <cstdint>
#include <string>
#include <vector>

namespace nbt {
class tag;
class TreeAllowance;
}  // namespace nbt

namespace korvel {

// Type byte, empty name and payload, little-endian. What the NBT library
// refuses to write (over-long strings, oversized or mixed lists) is thrown.
std::vector<std::uint8_t> nbt_to_le_bytes(const nbt::tag& tag);
// The same for a tree counted in `allowance`: the bytes are measured first and
// counted beside the tree, refused past its bound before they are made, and
// then written into one block of their exact size rather than a growing
// buffer copied at the end.
std::vector<std::uint8_t> nbt_to_le_bytes(const nbt::tag& tag, nbt::TreeAllowance& allowance);

// Block entities keep their true/false fields as byte tags holding 1 or 0.
constexpr std::int8_t byte_flag(bool set) { return set ? std::int8_t{1} : std::int8_t{0}; }

}  // namespace korvel
