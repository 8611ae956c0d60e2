#pragma once
// The Schematic reader's steps after the scan add block entities and grow
// their bytes within what the budget left: each allocation comes off it
// while the block it replaces is still held, and past it std::length_error.
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/map_entry_bytes.hpp"

namespace korvel {

inline void take_off_budget(std::uint64_t bytes, std::uint64_t& budget, const char* refusal) {
    if (bytes > budget) throw std::length_error(refusal);
    budget -= bytes;
}

// Makes room in `items` for one more: a full list grows, its new block taken
// off `budget` while the old one is still held, the old one given back after.
template <typename Element>
void make_room_for_one(std::vector<Element>& items, std::uint64_t& budget, const char* refusal) {
    const std::size_t capacity = items.capacity();
    if (items.size() < capacity) return;
    const std::size_t grown = grown_list_capacity(capacity);
    take_off_budget(list_storage_bytes<Element>(grown), budget, refusal);
    items.reserve(grown);
    budget += list_storage_bytes<Element>(capacity);
}

// Replaces `bytes` with `grown`: the new heap block comes off `budget` while
// the old one is still held, the old one given back.
inline void replace_bytes(std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t> grown, std::uint64_t& budget,
                          const char* refusal) {
    take_off_budget(byte_storage_bytes(grown), budget, refusal);
    budget += byte_storage_bytes(bytes);
    bytes = std::move(grown);
}

}  // namespace korvel
