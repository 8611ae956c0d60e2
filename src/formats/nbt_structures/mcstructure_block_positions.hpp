#pragma once
// The block entities of an MCStructure file, written one at a time under
// `block_position_data`. Each is keyed by the decimal text of its block index
// and the keys come in byte order, as a compound writes its members; an
// entity's tree is built from its bytes just before it is written and dropped
// after, so no more than one entity's tree is held at once.
#include <cstdint>
#include <span>
#include <vector>

#include "core/value_types.hpp"
#include "nbt/io/stream_writer.hpp"

namespace korvel {

// An entity inside the structure with the block index it is keyed by.
struct KeyedBlockEntity {
    std::uint64_t key_order = 0;  // sorts as the index's decimal text sorts byte by byte
    std::uint32_t index = 0;
    const BlockEntity* entity = nullptr;
};

// The entities within the structure that have NBT, in the order their keys
// are written; entities of one index stay in the source's order, the last
// with a Bedrock form winning.
std::vector<KeyedBlockEntity> block_entities_in_key_order(const BlockEntityMap& entities, const Size& size);

// What the source's block entities and `keyed_count` keyed entries (with the
// buffer that sorts them) take in memory.
std::uint64_t held_block_entity_bytes(const BlockEntityMap& entities, std::size_t keyed_count);

// The named compound `block_position_data`: per index a compound holding
// `block_entity_data`, the entity in Bedrock form with int tags x, y, z at its
// structure position. Each tree read from bytes stays within max_tree_bytes;
// what the NBT library refuses is thrown.
void write_block_position_data(nbt::io::stream_writer& writer, std::span<const KeyedBlockEntity> keyed,
                               const Size& size, std::uint64_t max_tree_bytes);

}  // namespace korvel
