#pragma once
// Block entities a writer holds while it writes: what they take in memory,
// and the whole set gathered a batch of chunk columns at a time within an
// allowance, so a set past it is refused before the rest of it is made.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "core/structure.hpp"
#include "core/value_types.hpp"

namespace korvel {

// The chunk columns asked for in one request. Many readers answer a request
// by walking all their entities, so asking column by column would walk them
// once a column; a batch keeps the walks few and what one batch holds small.
constexpr std::size_t kColumnsPerRequest = 256;

// What one column's list and its entities' bytes take on the heap.
std::uint64_t block_entity_list_bytes(const std::vector<BlockEntity>& list);

// What a gathering may hold and its words when it cannot: `refusal` past the
// allowance, `read_failure` before the source's own error.
struct EntityAllowance {
    std::uint64_t bytes = 0;
    std::uint64_t per_entity_bytes = 0;  // what the caller adds for each entity later
    std::string_view refusal;
    std::string_view read_failure;
};

// The block entities of `positions`, asked for a batch at a time; once the
// columns gathered, each entity with its added bytes, take more than the
// allowance, fails with its refusal.
Result<BlockEntityMap> block_entities_within(const IStructure& structure, std::span<const ChunkPos> positions,
                                             const EntityAllowance& allowance);

}  // namespace korvel
