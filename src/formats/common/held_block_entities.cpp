/*
 * Splits the chunk columns into consecutive requests, each sized from the allowance the earlier
 * ones left. The running byte total also bounds each request's account, and the answers merge into
 * one map. A passed allowance or failed read returns a failure, without the entities gathered so
 * far.
 */
#include "formats/common/held_block_entities.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace korvel {

std::size_t columns_per_request(const EntitySource& source, std::uint64_t bytes, std::uint64_t entity_bytes) {
    if (source.holds_entities) return kColumnsPerRequest;
    const Size& size = source.size;
    const auto side = [](std::int32_t extent) { return static_cast<std::uint64_t>(std::clamp(extent, 1, 16)); };
    // A 16 by 16 column 384 high at 256 bytes an entity takes 24 MiB, so 100 MiB gives 4 columns.
    const std::uint64_t column_bytes =
        side(size.x) * side(size.z) * static_cast<std::uint64_t>(std::max(size.y, 1)) * entity_bytes;
    // At least one even with no bytes left, or the gathering loop would never advance.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(bytes / column_bytes, 1, kColumnsPerRequest));
}

Result<BlockEntityMap> block_entities_within(const IStructure& structure, const Size& size,
                                             std::span<const ChunkPos> positions, const EntityAllowance& allowance) {
    BlockEntityMap gathered;
    std::uint64_t held = 0;
    const EntitySource source{size, structure.holds_its_block_entities()};
    for (std::size_t first = 0; first < positions.size();) {
        // Each request sized by what is left; the structure stops at the entity that passes it.
        const std::size_t asked =
            std::min(columns_per_request(source, allowance.bytes - held,
                                         kMadeEntityBytes + allowance.per_entity_bytes),
                     positions.size() - first);
        BlockEntityAccount account(allowance.bytes - held, allowance.per_entity_bytes);
        Result<BlockEntityMap> batch =
            structure.get_block_entities_charged(positions.subspan(first, asked), nullptr, account);
        first += asked;
        // Tested before the batch's own status, so a passed allowance reports the refusal rather
        // than a read failure.
        if (account.exceeded()) return make_failure<BlockEntityMap>(std::string(allowance.refusal));
        if (!batch.ok) return forward_error<BlockEntityMap>(batch, std::string(allowance.read_failure));
        for (auto& [at, list] : batch.value) {
            held += block_entity_list_bytes(list) + allowance.per_entity_bytes * list.size();
            // Keeps held within the allowance, so the next batch's unsigned subtractions cannot
            // wrap.
            if (held > allowance.bytes) return make_failure<BlockEntityMap>(std::string(allowance.refusal));
            gathered.insert_or_assign(at, std::move(list));
        }
    }
    return make_value(std::move(gathered));
}

}  // namespace korvel
