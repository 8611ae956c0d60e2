#pragma once
// Block-entity compounds travel as little-endian NBT bytes with an empty root
// name, the form Bedrock worlds store.
#include <cstdint>
#include <memory>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/default_memory_budget.hpp"

namespace nbt {
class tag;
class tag_compound;
class TreeAllowance;
}  // namespace nbt

namespace korvel {

// Bytes already in memory read as a stream without copying them first.
class ByteSpanInput final : public std::streambuf {
public:
    explicit ByteSpanInput(std::span<const std::uint8_t> bytes) {
        // The get area is only read from; streambuf merely wants mutable pointers.
        char* const begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
        setg(begin, begin, begin + bytes.size());
    }
};

// Type byte, empty name and payload, little-endian, measured first and then
// written into one block of their exact size rather than a growing buffer
// copied at the end. What the NBT library refuses to write (over-long
// strings, oversized or mixed lists) is thrown.
std::vector<std::uint8_t> nbt_to_le_bytes(const nbt::tag& tag);
// The same for a tree counted in `allowance`: the measured bytes are counted
// beside the tree and refused past its bound before they are made.
std::vector<std::uint8_t> nbt_to_le_bytes(const nbt::tag& tag, nbt::TreeAllowance& allowance);
// The size of the bytes nbt_to_le_bytes makes of the tag, measured without making them.
std::uint64_t le_byte_count(const nbt::tag& tag);
// Those bytes (`count` of them, as measured) written at the end of `bytes`,
// which grows once to hold them rather than doubling as they come.
void append_le_bytes(const nbt::tag& tag, std::uint64_t count, std::vector<std::uint8_t>& bytes);

// The compound the bytes hold (any root name), read in place, its tree within
// max_tree_bytes. What the NBT library refuses (not a compound, short bytes,
// a tree past the bound) is thrown.
std::unique_ptr<nbt::tag_compound> le_bytes_to_compound(std::span<const std::uint8_t> bytes,
                                                        std::uint64_t max_tree_bytes = kDefaultSoftMemoryBudget);

// The compound the bytes hold; null when they hold none.
std::unique_ptr<nbt::tag_compound> readable_le_compound(const std::vector<std::uint8_t>& bytes);

// Block entities keep their true/false fields as byte tags holding 1 or 0.
constexpr std::int8_t byte_flag(bool set) { return set ? std::int8_t{1} : std::int8_t{0}; }

}  // namespace korvel
