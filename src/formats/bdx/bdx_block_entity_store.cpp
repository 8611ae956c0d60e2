#include "formats/bdx/bdx_block_entity_store.hpp"

#include <stdexcept>
#include <string>

#include "formats/bdx/bdx_block_entity_payloads.hpp"
#include "formats/common/container_block_entity_id.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel {

void store_block_entity(const BdxBlockEntityTarget& target, BlockPos pos, nbt::tag_compound compound,
                        std::uint32_t runtime_id) {
    if (!target.keep) return;
    if (target.entities.size() >= kBdxBlockEntityCountLimit && !target.entities.contains(pos)) {
        throw std::runtime_error("BDX 方块实体数量超过限制 " + std::to_string(kBdxBlockEntityCountLimit));
    }
    if (const auto state = target.registry.find_block_state(runtime_id)) {
        std::string id = container_block_entity_id(state->name);
        if (!id.empty()) compound.put("id", std::move(id));
    }
    std::vector<std::uint8_t> bytes = nbt_to_le_bytes(compound);
    if (bytes.size() > kBdxBlockEntityByteLimit) throw std::runtime_error("BDX 方块实体 NBT 超过大小限制");
    target.entities.insert_or_assign(pos, std::move(bytes));
}

void erase_block_entity(const BdxBlockEntityTarget& target, BlockPos pos) {
    if (target.keep) target.entities.erase(pos);
}

}  // namespace korvel
