#pragma once
// What a Schematic read adds to its block entities (a list's growth, an
// entity's bytes) comes off the read's budget as allocated; past it
// std::length_error with the caller's message.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/map_entry_bytes.hpp"

namespace korvel {

inline void take_off_budget(std::uint64_t bytes, std::uint64_t& budget, const char* over_budget) {
    if (bytes > budget) throw std::length_error(over_budget);
    budget -= bytes;
}

// Makes room in `items` for one more: a full list grows, its new block taken
// off `budget` while the old one is still held, the old one given back after.
template <typename Element>
void make_room_for_one(std::vector<Element>& items, std::uint64_t& budget, const char* over_budget) {
    const std::size_t capacity = items.capacity();
    if (items.size() < capacity) return;
    const std::size_t grown = grown_list_capacity(capacity);
    take_off_budget(list_storage_bytes<Element>(grown), budget, over_budget);
    items.reserve(grown);
    budget += list_storage_bytes<Element>(capacity);
}

}  // namespace korvel
