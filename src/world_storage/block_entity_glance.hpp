#pragma once
// What a count of block entities needs of one, read straight from its
// little-endian bytes without building a tree: the root compound's string
// "id" and whether a few named members hold anything. Millions of entities
// are looked at this way for the cost of walking their bytes once.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace korvel {

struct BlockEntityGlance {
    std::string_view id;       // into the bytes looked at; empty when the root has none
    std::uint32_t filled = 0;  // bit i set: the member named members[i] holds something
};

// The most members one glance reports on.
inline constexpr std::size_t kMaxGlancedMembers = 32;

// The glance of the compound the bytes hold (any root name), checking the
// root's members named in `members` (at most kMaxGlancedMembers): a member
// holds something when it is a string, list, array or compound with content,
// or a number other than 0 and -1 (the fields asked about keep -1 for none).
// Empty when the bytes hold no whole compound.
std::optional<BlockEntityGlance> glance_block_entity(std::span<const std::uint8_t> bytes,
                                                     std::span<const std::string_view> members = {});

}  // namespace korvel
