// Block-entity records as a world stores them, read back and written again,
// once as the world's own and once as a structure's (which translates Java
// forms), and walked in place as a count walks them; the first bytes pick
// the chunk whose corner fills missing positions.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <set>
#include <span>
#include <string_view>

#include "nbt/tree_footprint.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/block_entity_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvel::ChunkPos pos;
    if (size >= 8) {
        std::memcpy(&pos.x, data, 4);
        std::memcpy(&pos.z, data + 4, 4);
        data += 8;
        size -= 8;
    }
    const std::span<const std::uint8_t> record(data, size);
    const auto parsed = korvel::parse_block_entity_record(pos, record, korvel::kDefaultSoftMemoryBudget);
    // The count's walk in place must place every cell where the tree walk does.
    std::set<std::array<std::int32_t, 3>> glanced;
    nbt::TreeAllowance allowance(korvel::kDefaultSoftMemoryBudget);
    const auto walked = korvel::glance_block_entity_record(
        pos, record, allowance,
        [&](const korvel::BlockPos& at, std::span<const std::uint8_t>, std::string_view) { glanced.insert({at.x, at.y, at.z}); });
    if (!parsed.ok) return 0;
    if (walked.ok) {
        std::set<std::array<std::int32_t, 3>> read;
        for (const korvel::BlockEntity& entity : parsed.value) read.insert({entity.position.x, entity.position.y, entity.position.z});
        if (read != glanced) __builtin_trap();
    }
    try {
        (void)korvel::build_block_entity_record(parsed.value, korvel::BlockEntitySource::world,
                                                korvel::kDefaultSoftMemoryBudget);
        (void)korvel::build_block_entity_record(parsed.value, korvel::BlockEntitySource::structure,
                                                korvel::kDefaultSoftMemoryBudget);
    } catch (const std::exception&) {
        // Refusals of the NBT library are the expected outcome for some trees.
    }
    return 0;
}
