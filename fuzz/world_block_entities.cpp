// Block-entity records as a world stores them, read back and written again,
// once as the world's own and once as a structure's (which translates Java
// forms); the first bytes pick the chunk whose corner fills missing positions.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>

#include "world/bedrock_world_adapter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvel::ChunkPos pos;
    if (size >= 8) {
        std::memcpy(&pos.x, data, 4);
        std::memcpy(&pos.z, data + 4, 4);
        data += 8;
        size -= 8;
    }
    const auto parsed = korvel::parse_block_entity_record(pos, std::span<const std::uint8_t>(data, size),
                                                          korvel::kDefaultSoftMemoryBudget);
    if (!parsed.ok) return 0;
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
