#pragma once
// What the parts of a tag tree take in memory, as the allocator hands it out,
// for the readers that bound the trees they build: a tag object, a list slot,
// a compound member and the heap text of a string; and the one refusal of a
// tree past its bound.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "nbt/nbt_tags.hpp"

namespace nbt {

// Heap memory a block asked for `size` bytes takes: the allocator's 8-byte
// header, 16-byte granules, 32 bytes at least.
constexpr std::uint64_t allocation_bytes(std::uint64_t size) noexcept {
    constexpr std::uint64_t header = 8;
    constexpr std::uint64_t granule = 16;
    constexpr std::uint64_t least = 32;
    return std::max(least, (size + header + granule - 1) / granule * granule);
}

// Heap memory of a string's text; a short text lives inside the string itself.
inline std::uint64_t text_allocation_bytes(const std::string& text) noexcept {
    const char* const inside = reinterpret_cast<const char*>(&text);
    const bool in_place = text.data() >= inside && text.data() < inside + sizeof(std::string);
    return in_place ? 0 : allocation_bytes(text.capacity() + 1);
}

namespace detail {

// By wire number.
inline constexpr std::array<std::uint64_t, 13> tag_object_bytes = {
    0,
    allocation_bytes(sizeof(tag_byte)),
    allocation_bytes(sizeof(tag_short)),
    allocation_bytes(sizeof(tag_int)),
    allocation_bytes(sizeof(tag_long)),
    allocation_bytes(sizeof(tag_float)),
    allocation_bytes(sizeof(tag_double)),
    allocation_bytes(sizeof(tag_byte_array)),
    allocation_bytes(sizeof(tag_string)),
    allocation_bytes(sizeof(tag_list)),
    allocation_bytes(sizeof(tag_compound)),
    allocation_bytes(sizeof(tag_int_array)),
    allocation_bytes(sizeof(tag_long_array)),
};

}  // namespace detail

// The heap block of a tag object of the type; 0 for End and Null, which have
// none. Inline: the tree readers ask it once for every tag they make.
constexpr std::uint64_t tag_allocation_bytes(tag_type type) noexcept {
    const auto number = static_cast<std::size_t>(static_cast<std::uint8_t>(type));
    return number < detail::tag_object_bytes.size() ? detail::tag_object_bytes[number] : 0;
}

// An element's slot in a list.
inline constexpr std::uint64_t list_slot_bytes = sizeof(value);

// A compound member's node in the map (tree links and colour, name and
// holder) with the heap text of its name.
inline std::uint64_t member_bytes(const std::string& name) noexcept {
    constexpr std::uint64_t node = allocation_bytes(4 * sizeof(void*) + sizeof(std::pair<const std::string, value>));
    return node + text_allocation_bytes(name);
}

// "NBT tag tree exceeds soft_memory_budget (N bytes)": every reader that
// builds a tree refuses with it, behind its own prefix.
std::string tree_budget_message(std::uint64_t max_tree_bytes);

}  // namespace nbt
