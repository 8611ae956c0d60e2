#include "formats/common/held_block_entities.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "nbt/tree_footprint.hpp"

namespace korvel {

std::uint64_t block_entity_list_bytes(const std::vector<BlockEntity>& list) {
    std::uint64_t bytes = list.capacity() != 0 ? nbt::allocation_bytes(list.capacity() * sizeof(BlockEntity)) : 0;
    for (const BlockEntity& entity : list)
        if (entity.nbt.capacity() != 0) bytes += nbt::allocation_bytes(entity.nbt.capacity());
    return bytes;
}

Result<BlockEntityMap> block_entities_within(const IStructure& structure, std::span<const ChunkPos> positions,
                                             const EntityAllowance& allowance) {
    BlockEntityMap gathered;
    std::uint64_t held = 0;
    for (std::size_t first = 0; first < positions.size(); first += kColumnsPerRequest) {
        Result<BlockEntityMap> batch =
            structure.get_block_entities(positions.subspan(first, std::min(kColumnsPerRequest, positions.size() - first)));
        if (!batch.ok) return forward_error<BlockEntityMap>(batch, std::string(allowance.read_failure));
        for (auto& [at, list] : batch.value) {
            held += block_entity_list_bytes(list) + allowance.per_entity_bytes * list.size();
            if (held > allowance.bytes) return make_failure<BlockEntityMap>(std::string(allowance.refusal));
            gathered.insert_or_assign(at, std::move(list));
        }
    }
    return make_value(std::move(gathered));
}

}  // namespace korvel
