#pragma once
// What one entry of an in-memory store of block entities takes, as the
// allocator hands it out: the node of a tree or hash map with its key and
// value, a hash map's bucket slot, a list's slots and the entity's bytes at
// their capacity.
// Every store that counts entries against the call's budget counts them here,
// so a file of a million small entries costs what it really does.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "nbt/tree_footprint.hpp"

namespace korvel {

// A node of a std::map: three links and the colour, then key and value.
template <typename Key, typename Value>
inline constexpr std::uint64_t kTreeNodeBytes =
    nbt::allocation_bytes(4 * sizeof(void*) + sizeof(std::pair<const Key, Value>));

// A node of a std::unordered_map (its link, key and value, and the hash kept
// beside them) with the bucket slot each entry brings at a load of one.
template <typename Key, typename Value>
inline constexpr std::uint64_t kHashNodeBytes =
    nbt::allocation_bytes(2 * sizeof(void*) + sizeof(std::pair<const Key, Value>)) + sizeof(void*);

// A list's heap block for `capacity` elements; none when empty.
template <typename Element>
inline std::uint64_t list_storage_bytes(std::size_t capacity) noexcept {
    return nbt::storage_bytes(capacity, sizeof(Element));
}

// The capacity a full list grows to where its storage is counted: twice
// what it had, at least one. While its elements move, the old block and the
// new one are both held.
inline constexpr std::size_t grown_list_capacity(std::size_t capacity) noexcept {
    return capacity == 0 ? 1 : 2 * capacity;
}

// The heap block of an entity's bytes at their capacity; none when empty.
inline std::uint64_t byte_storage_bytes(const std::vector<std::uint8_t>& bytes) noexcept {
    return nbt::storage_bytes(bytes.capacity(), 1);
}

}  // namespace korvel
