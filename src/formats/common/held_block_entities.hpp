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
#include "core/block_entity_account.hpp"
#include "core/structure.hpp"
#include "core/value_types.hpp"

namespace korvel {

// The chunk columns asked for in one request at most. Many readers answer a
// request by walking all their entities, so asking column by column would
// walk them once a column; a batch keeps the walks few.
constexpr std::size_t kColumnsPerRequest = 256;

// What an entity a reader makes for a block (a chest, a bed) takes, with its
// list slot. Such a reader answers a request whole, so a request to it is
// kept small enough that one in every cell stays in what it may hold.
constexpr std::uint64_t kMadeEntityBytes = 256;

// What sizes the requests to a structure: its size, and whether it answers
// from entities it holds (IStructure::holds_its_block_entities).
struct EntitySource {
    Size size;
    bool holds_entities = false;
};

// The columns one request to `source` may ask for when its answer may take
// `bytes`, each entity made for a cell `entity_bytes`: at most
// kColumnsPerRequest, all of them for a source that holds its entities, at
// least one.
std::size_t columns_per_request(const EntitySource& source, std::uint64_t bytes,
                                std::uint64_t entity_bytes = kMadeEntityBytes);

// What a gathering may hold and its words when it cannot: `refusal` past the
// allowance, `read_failure` before the source's own error.
struct EntityAllowance {
    std::uint64_t bytes = 0;
    std::uint64_t per_entity_bytes = 0;  // what the caller adds for each entity later
    std::string_view refusal;
    std::string_view read_failure;
};

// The block entities of `positions` of `structure`, of `size`, asked for a
// batch at a time, each charged as the structure hands it over; once the
// columns gathered, each entity with its added bytes, take more than the
// allowance, fails with its refusal.
Result<BlockEntityMap> block_entities_within(const IStructure& structure, const Size& size,
                                             std::span<const ChunkPos> positions, const EntityAllowance& allowance);

}  // namespace korvel
