/*
 * Keeps the map of serialised block entities and the count of the bytes they take in step. Storing
 * charges the new size against the old one, and erasing releases what the entity was charged, all
 * measured by kept_block_entity_bytes. The target functions count in target.kept, while
 * keep_block_entity counts in an allowance handed in by its caller. Rebasing changes only the keys
 * and leaves the counts alone.
 */
#include "formats/bdx/bdx_block_entity_store.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "formats/bdx/bdx_block_entity_payloads.hpp"
#include "formats/common/container_block_entity_id.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel {

void store_block_entity(const BdxBlockEntityTarget& target, BlockPos pos, nbt::tag_compound compound,
                        std::uint32_t runtime_id) {
    if (!target.keep) return;
    // A runtime id without a state, or a block that is no container, leaves whatever id the
    // compound already has.
    if (const auto state = target.registry.find_block_state(runtime_id)) {
        std::string id = container_block_entity_id(state->name);
        if (!id.empty()) compound.put("id", std::move(id));
    }
    std::vector<std::uint8_t> bytes = nbt_to_le_bytes(compound);
    if (bytes.size() > kBdxBlockEntityByteLimit) throw std::runtime_error("BDX 方块实体 NBT 超过大小限制");
    const auto found = target.entities.find(pos);
    const std::uint64_t before = found == target.entities.end() ? 0 : kept_block_entity_bytes(found->second);
    // Charged before the map is touched, so a refusal leaves the old entity in place. At a free
    // position before is 0.
    target.kept.change(before, kept_block_entity_bytes(bytes));
    target.entities.insert_or_assign(pos, std::move(bytes));
}

void erase_block_entity(const BdxBlockEntityTarget& target, BlockPos pos) {
    if (!target.keep) return;
    const auto found = target.entities.find(pos);
    if (found == target.entities.end()) return;
    target.kept.release(kept_block_entity_bytes(found->second));
    target.entities.erase(found);
}

void erase_block_entities_along_z(const BdxBlockEntityTarget& target, BlockPos start, std::uint32_t count) {
    BdxBlockEntityMap& map = target.entities;
    if (!target.keep || map.empty()) return;
    // In 64 bits, so the end of the run cannot overflow. Start z 10 and count 3 give 10 to 12;
    // count 0 gives an end below the start, an empty run.
    const std::int64_t first_z = start.z;
    const std::int64_t last_z = first_z + count - 1;
    // A long run over few entities scans the entities instead of the run.
    if (map.size() < count) {
        std::erase_if(map, [&](const auto& entry) {
            const BlockPos& pos = entry.first;
            const bool on_run = pos.x == start.x && pos.y == start.y && pos.z >= first_z && pos.z <= last_z;
            if (on_run) target.kept.release(kept_block_entity_bytes(entry.second));
            return on_run;
        });
        return;
    }
    for (std::int64_t z = first_z; z <= last_z; ++z) {
        erase_block_entity(target, {start.x, start.y, static_cast<std::int32_t>(z)});
    }
}

void keep_block_entity(BdxBlockEntityMap& entities, BlockPos pos, std::vector<std::uint8_t> bytes,
                       nbt::TreeAllowance& allowance) {
    if (const auto found = entities.find(pos); found != entities.end()) {
        // Given back before the new bytes are taken, so a replacement needs room only for the
        // difference.
        allowance.give_back(kept_block_entity_bytes(found->second));
    }
    allowance.take(kept_block_entity_bytes(bytes));
    entities.insert_or_assign(pos, std::move(bytes));
}

void rebase_block_entities(BdxBlockEntityMap& entities, BlockPos min) {
    BdxBlockEntityMap rebased;
    rebased.reserve(entities.size());
    while (!entities.empty()) {
        auto node = entities.extract(entities.begin());
        const BlockPos pos = node.key();
        // The key can be changed only while the node is outside a map. One offset for all keeps
        // distinct positions distinct, so the insert drops none.
        node.key() = BlockPos{pos.x - min.x, pos.y - min.y, pos.z - min.z};
        rebased.insert(std::move(node));
    }
    entities = std::move(rebased);
}

}  // namespace korvel
