#pragma once
// Block-entity compounds travel as little-endian NBT bytes with an empty root
// name, the form Bedrock worlds store.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/default_memory_budget.hpp"

namespace nbt {
class tag;
class tag_compound;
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

// The compound the bytes hold (any root name), read in place, its tree within
// max_tree_bytes. What the NBT library refuses (not a compound, short bytes,
// a tree past the bound) is thrown.
std::unique_ptr<nbt::tag_compound> le_bytes_to_compound(std::span<const std::uint8_t> bytes,
                                                        std::uint64_t max_tree_bytes = kDefaultSoftMemoryBudget);

// The compound the bytes hold; null when they hold none.
std::unique_ptr<nbt::tag_compound> readable_le_compound(const std::vector<std::uint8_t>& bytes);

// The compound's string "id"; empty when the bytes hold no compound or it has none.
std::string block_entity_id(const std::vector<std::uint8_t>& bytes);

// Block entities keep their true/false fields as byte tags holding 1 or 0.
constexpr std::int8_t byte_flag(bool set) { return set ? std::int8_t{1} : std::int8_t{0}; }

}  // namespace korvel
