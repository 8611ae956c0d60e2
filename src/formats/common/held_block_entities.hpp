#pragma once
// Block entities a writer holds while it writes: what they take in memory,
// and the whole set gathered one chunk column at a time within an allowance,
// so a set past it is refused before the rest of it is made.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "core/structure.hpp"
#include "core/value_types.hpp"

namespace korvel {

// What one column's list and its entities' bytes take on the heap.
std::uint64_t block_entity_list_bytes(const std::vector<BlockEntity>& list);

// The block entities of `positions`, asked for column by column. Each entity
// also costs `per_entity_bytes` (what the caller adds for it later); once the
// columns gathered take more than `allowance`, fails with `refusal`.
Result<BlockEntityMap> block_entities_within(const IStructure& structure, std::span<const ChunkPos> positions,
                                             std::uint64_t allowance, std::uint64_t per_entity_bytes,
                                             std::string_view refusal);

}  // namespace korvel
