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

// A tag object with the heap text of a string; a container's contents are not in it.
std::uint64_t own_tag_bytes(const tag& object);
// A tag with everything under it.
std::uint64_t tree_bytes(const tag& root);

// The memory a tree built from text takes, counted as it grows against the
// call's bound. Builders that share one allowance (a document and the trees
// made of it, or every tree a read keeps) refuse together, so the bound holds
// for all of them at once rather than for each apart.
class TreeAllowance {
public:
    explicit TreeAllowance(std::uint64_t max_tree_bytes) noexcept : max_tree_bytes_(max_tree_bytes) {}

    // Throws std::runtime_error with tree_budget_message past the bound, counting nothing then.
    void take(std::uint64_t bytes) {
        if (bytes > max_tree_bytes_ - taken_) throw_refusal();
        taken_ += bytes;
    }
    // Memory freed again: a tree serialised and dropped, an entry replaced.
    void give_back(std::uint64_t bytes) noexcept { taken_ -= std::min(bytes, taken_); }
    // A member put into a compound, with everything under it.
    void take_member(const std::string& name, const tag& member) { take(member_bytes(name) + tree_bytes(member)); }
    // An element pushed into a list, with everything under it.
    void take_element(const tag& element) { take(list_slot_bytes + tree_bytes(element)); }

    std::uint64_t taken() const noexcept { return taken_; }
    std::uint64_t max_tree_bytes() const noexcept { return max_tree_bytes_; }

private:
    [[noreturn]] void throw_refusal() const;

    std::uint64_t max_tree_bytes_;
    std::uint64_t taken_ = 0;
};

}  // namespace nbt
