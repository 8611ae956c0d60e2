#pragma once
// What the parts of a tag tree take in memory, as the allocator hands it out,
// for the readers that bound the trees they build: a tag object, a list slot,
// a compound member and the heap text of a string; and the one refusal of a
// tree past its bound.
#include <algorithm>
#include <array>
#include <cstddef>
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

// The same for a text of `length` bytes copied into a string of its own,
// whose capacity is its length.
inline std::uint64_t copied_text_allocation_bytes(std::uint64_t length) noexcept {
    return length <= std::string().capacity() ? 0 : allocation_bytes(length + 1);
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

// The heap block of a vector's storage for `capacity` elements of `element_bytes`; none when empty.
constexpr std::uint64_t storage_bytes(std::uint64_t capacity, std::uint64_t element_bytes) noexcept {
    return capacity == 0 ? 0 : allocation_bytes(capacity * element_bytes);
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
    // Makes room in `elements` for one more, counting its storage as the
    // vector allocates it: a full vector moves into a block twice its size,
    // taken before the move while the old block still stands, which is given
    // back after. Refused past the bound with nothing moved.
    template <class Vector>
    void make_room_for_one(Vector& elements) {
        const std::size_t capacity = elements.capacity();
        if (elements.size() < capacity) return;
        constexpr std::uint64_t element_bytes = sizeof(typename Vector::value_type);
        const std::size_t grown = capacity == 0 ? 1 : 2 * capacity;
        take(storage_bytes(grown, element_bytes));
        elements.reserve(grown);
        give_back(storage_bytes(capacity, element_bytes));
    }

    std::uint64_t taken() const noexcept { return taken_; }
    std::uint64_t max_tree_bytes() const noexcept { return max_tree_bytes_; }

private:
    [[noreturn]] void throw_refusal() const;

    std::uint64_t max_tree_bytes_;
    std::uint64_t taken_ = 0;
};

// Memory that stands beside a tree only while it is built (a copy of the
// text it is read from): taken when the hold begins, given back when it ends.
class HeldBytes {
public:
    HeldBytes(TreeAllowance& allowance, std::uint64_t bytes) : allowance_(allowance), bytes_(bytes) {
        allowance_.take(bytes_);
    }
    ~HeldBytes() { allowance_.give_back(bytes_); }
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;

private:
    TreeAllowance& allowance_;
    std::uint64_t bytes_;
};

}  // namespace nbt
