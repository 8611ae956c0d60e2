#pragma once
// The block entities a BDX read keeps: serialised little-endian NBT by
// position, each bounded in size and all of them by the call's budget, named
// after container blocks.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/kept_bytes.hpp"
#include "core/map_entry_bytes.hpp"
#include "core/value_types.hpp"
#include "nbt/tag_compound.hpp"
#include "nbt/tree_footprint.hpp"

namespace korvel {

struct BdxPositionHash {
    std::size_t operator()(const BlockPos& pos) const noexcept {
        constexpr std::uint64_t kGolden = 0x9E3779B9u;
        return static_cast<std::size_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(pos.x)) * kGolden +
                                         static_cast<std::uint32_t>(pos.y)) *
                                            kGolden +
                                        static_cast<std::uint32_t>(pos.z));
    }
};

using BdxBlockEntityMap = std::unordered_map<BlockPos, std::vector<std::uint8_t>, BdxPositionHash>;

// What one kept entity takes: its node in the map with its bucket slot, and
// its bytes' heap block. Storing, erasing and KBDX's metadata count with it.
inline std::uint64_t kept_block_entity_bytes(const std::vector<std::uint8_t>& bytes) noexcept {
    return kHashNodeBytes<BlockPos, std::vector<std::uint8_t>> + byte_storage_bytes(bytes);
}

// What a placement's block entity goes into, its bytes counted in `kept`;
// with keep off every store and erase is dropped.
struct BdxBlockEntityTarget {
    BdxBlockEntityMap& entities;
    KeptBytes& kept;
    bool keep = true;
    const RuntimeRegistry& registry;
};

// Stores compound at pos, named after the container block of runtime_id when
// it is one. Throws past the size limit, and std::length_error past the
// kept-bytes limit.
void store_block_entity(const BdxBlockEntityTarget& target, BlockPos pos, nbt::tag_compound compound,
                        std::uint32_t runtime_id);
void erase_block_entity(const BdxBlockEntityTarget& target, BlockPos pos);
// Erases the entities of `count` positions along +z from `start` (a run of placements).
void erase_block_entities_along_z(const BdxBlockEntityTarget& target, BlockPos start, std::uint32_t count);
// KBDX's way: keeps bytes at pos, counted in the allowance the metadata's
// document shares; a replaced entity gives its bytes back. Past the allowance
// the tree refusal is thrown.
void keep_block_entity(BdxBlockEntityMap& entities, BlockPos pos, std::vector<std::uint8_t> bytes,
                       nbt::TreeAllowance& allowance);
// Moves every entity to its position relative to `min`, node by node: a
// second map of copies would hold millions of entities twice.
void rebase_block_entities(BdxBlockEntityMap& entities, BlockPos min);

}  // namespace korvel
