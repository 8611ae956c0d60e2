#include "nbt/tree_footprint.hpp"

#include <array>

#include "nbt/nbt_tags.hpp"

namespace nbt {

namespace {

// By wire number.
constexpr std::array<std::uint64_t, 13> kTagObjectBytes = {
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

}  // namespace

std::uint64_t tag_allocation_bytes(tag_type type) noexcept {
    const auto number = static_cast<std::size_t>(static_cast<std::uint8_t>(type));
    return number < kTagObjectBytes.size() ? kTagObjectBytes[number] : 0;
}

std::string tree_budget_message(std::uint64_t max_tree_bytes) {
    return "NBT tag tree exceeds soft_memory_budget (" + std::to_string(max_tree_bytes) + " bytes)";
}

}  // namespace nbt
