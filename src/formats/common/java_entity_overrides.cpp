#include "formats/common/java_entity_overrides.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>

#include "blocks/java_entity_state.hpp"
#include "formats/common/chunk_block_at.hpp"
#include "nbt/io/stream_reader.hpp"
#include "world_storage/java_block_entity.hpp"

namespace korvel {
namespace {

// Block entity positions hold y in the chunk frame, 64 below the structure's.
constexpr std::int32_t kFrameYOffset = 64;

std::optional<nbt::tag_compound> bedrock_entity_of(const std::vector<std::uint8_t>& bytes) {
    try {
        std::istringstream input(std::string(bytes.begin(), bytes.end()), std::ios::binary);
        std::unique_ptr<nbt::tag_compound> compound = nbt::io::stream_reader(input, endian::little).read_compound().second;
        return block_entity_for_bedrock(std::move(*compound));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool before_in_walk(const JavaEntityOverride& a, const JavaEntityOverride& b) {
    return std::tie(a.y, a.z, a.x) < std::tie(b.y, b.z, b.x);
}

bool same_place(const JavaEntityOverride& a, const JavaEntityOverride& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Walk order, one place each: of a place's entities the one listed last decides.
void keep_last_per_place(std::vector<JavaEntityOverride>& overrides) {
    std::stable_sort(overrides.begin(), overrides.end(), before_in_walk);
    std::reverse(overrides.begin(), overrides.end());
    overrides.erase(std::unique(overrides.begin(), overrides.end(), same_place), overrides.end());
    std::reverse(overrides.begin(), overrides.end());
}

}  // namespace

std::vector<JavaEntityOverride> java_entity_overrides(const BlockEntityMap& entities, const ChunkDataMap& chunks,
                                                      const RuntimeRegistry& registry, const Size& size) {
    std::vector<JavaEntityOverride> overrides;
    for (const auto& [chunk, list] : entities) {
        for (const BlockEntity& entity : list) {
            const std::int64_t x = std::int64_t{chunk.x} * 16 + entity.position.x;
            const std::int64_t y = std::int64_t{entity.position.y} + kFrameYOffset;
            const std::int64_t z = std::int64_t{chunk.z} * 16 + entity.position.z;
            if (x < 0 || x >= size.x || y < 0 || y >= size.y || z < 0 || z >= size.z || entity.nbt.empty()) continue;
            const std::optional<nbt::tag_compound> compound = bedrock_entity_of(entity.nbt);
            if (!compound) continue;
            JavaEntityOverride place{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                     static_cast<std::int32_t>(z), {}};
            std::optional<BlockState> state =
                java_state_with_entity(registry, chunk_block_at(chunks, registry, place.x, place.y, place.z), *compound);
            if (!state) continue;
            place.state = std::move(*state);
            overrides.push_back(std::move(place));
        }
    }
    keep_last_per_place(overrides);
    return overrides;
}

}  // namespace korvel
