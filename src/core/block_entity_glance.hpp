#pragma once
// What a count of block entities needs of one, read straight from its
// little-endian bytes without building a tree: the root compound's string
// "id", whether a few named members hold anything, and where it stands and
// ends, so that a world's record is walked compound by compound in place.
// Millions of entities are looked at this way for the cost of walking their
// bytes once.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "nbt/tag_compound.hpp"

namespace korvel {

struct BlockEntityGlance {
    std::string_view root_name;  // into the bytes looked at, as the rest
    std::string_view id;         // empty when the root has none
    bool has_id = false;         // the root has a string "id", perhaps an empty one
    std::uint32_t filled = 0;    // bit i set: the member named members[i] holds something
    // The root's integer x, y and z (a long's low 32 bits), as a world's
    // record places its entities; none when absent or of another type.
    std::optional<std::int32_t> x, y, z;
    std::size_t length = 0;  // the bytes the compound takes, type and root name included
};

// The most members one glance reports on.
inline constexpr std::size_t kMaxGlancedMembers = 32;

// The glance of the compound the bytes start with (any root name), checking the
// root's members named in `members` (at most kMaxGlancedMembers): a member
// holds something when it is a string, list, array or compound with content,
// or a number other than 0 and -1 (the fields asked about keep -1 for none).
// Of a name given twice the first counts, as a tree read keeps it. Empty when
// the bytes hold no whole compound.
std::optional<BlockEntityGlance> glance_block_entity(std::span<const std::uint8_t> bytes,
                                                     std::span<const std::string_view> members = {});

// The same bits of a tree: which of `members` hold something in `compound`.
std::uint32_t filled_members_of(const nbt::tag_compound& compound, std::span<const std::string_view> members);

}  // namespace korvel
