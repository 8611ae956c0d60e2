#include "formats/common/java_entity_overrides.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>

#include "blocks/java_entity_state.hpp"
#include "formats/common/block_entities_by_chunk.hpp"
#include "formats/common/chunk_block_at.hpp"
#include "world_storage/block_entity_nbt.hpp"
#include "world_storage/java_block_entity.hpp"

namespace korvel {
namespace {

// The columns beside one chunk that its chests' partners can stand in, apart from those in its own row.
constexpr std::size_t kColumnsKept = 2;

std::optional<nbt::tag_compound> bedrock_entity_of(const std::vector<std::uint8_t>& bytes) {
    try {
        return block_entity_for_bedrock(std::move(*le_bytes_to_compound(bytes)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Layer-0 blocks at structure positions: from the writer's chunks or, for a
// column they lack (a chest's partner across the chunk row a writer has not
// read yet), from the structure. Partners lie one step away, so one chunk's
// entities read at most two such columns; no more are kept at once, and none
// past the chunk, so memory stays near the writer's own.
class BlocksAround {
public:
    BlocksAround(const ChunkDataMap& chunks, const IStructure& structure, const RuntimeRegistry& registry)
        : chunks_(chunks), structure_(structure), registry_(registry), size_(structure.size()) {}

    std::uint32_t at(std::int64_t x, std::int64_t y, std::int64_t z) {
        if (x < 0 || x >= size_.x || y < 0 || y >= size_.y || z < 0 || z >= size_.z) return registry_.air_runtime_id;
        const ChunkData* column = column_at(ChunkPos{static_cast<std::int32_t>(x / 16), static_cast<std::int32_t>(z / 16)});
        if (column == nullptr) return registry_.air_runtime_id;
        return subchunk_block_at(*column, registry_, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                 static_cast<std::int32_t>(z));
    }

    void forget_read_columns() { read_.clear(); }

private:
    const ChunkData* column_at(ChunkPos pos) {
        if (const auto found = chunks_.find(pos); found != chunks_.end()) return &found->second;
        auto read = read_.find(pos);
        if (read == read_.end()) {
            if (read_.size() == kColumnsKept) read_.clear();
            Result<ChunkDataMap> chunks = structure_.get_chunks_primary_layer(std::span<const ChunkPos>(&pos, 1));
            if (!chunks.ok) chunks.value.clear();
            read = read_.emplace(pos, std::move(chunks.value)).first;
        }
        const auto column = read->second.find(pos);
        return column != read->second.end() ? &column->second : nullptr;
    }

    const ChunkDataMap& chunks_;
    const IStructure& structure_;
    const RuntimeRegistry& registry_;
    const Size size_;
    std::unordered_map<ChunkPos, ChunkDataMap, ChunkPosHash> read_;
};

// Block entities in Bedrock form at structure positions, for a chest's
// partner: from the writer's entities or, for a column they lack, from the
// structure. A column is indexed by position when first asked; the columns of
// one chunk's lookups (its own and those beside it) are all that is kept.
class EntitiesAround {
public:
    EntitiesAround(const BlockEntityMap& entities, const IStructure& structure)
        : entities_(entities), structure_(structure), size_(structure.size()) {}

    // The last entity listed at the place, as the last one decides.
    std::optional<nbt::tag_compound> at(std::int64_t x, std::int64_t y, std::int64_t z) {
        if (x < 0 || x >= size_.x || y < 0 || y >= size_.y || z < 0 || z >= size_.z) return std::nullopt;
        const IndexedColumn& column = column_at(ChunkPos{static_cast<std::int32_t>(x / 16), static_cast<std::int32_t>(z / 16)});
        const std::uint64_t key = place_key(BlockPos{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                                     static_cast<std::int32_t>(z)});
        const auto after = std::upper_bound(column.places.begin(), column.places.end(), Place{key, UINT32_MAX});
        if (after == column.places.begin() || std::prev(after)->key != key) return std::nullopt;
        return bedrock_entity_of((*column.list)[std::prev(after)->index].nbt);
    }

    void forget_columns() { columns_.clear(); }

private:
    struct Place {
        std::uint64_t key;
        std::uint32_t index;  // in the column's list
        friend bool operator<(const Place& a, const Place& b) { return std::tie(a.key, a.index) < std::tie(b.key, b.index); }
    };

    struct IndexedColumn {
        BlockEntityMap read;  // the column as the structure gives it, when the writer's entities lack it
        const std::vector<BlockEntity>* list = nullptr;
        std::vector<Place> places;  // ascending
    };

    // A place's key within its column: y, then x and z inside the chunk.
    static std::uint64_t place_key(const BlockPos& at) {
        return static_cast<std::uint64_t>(at.y) << 8 | static_cast<std::uint64_t>(at.x % 16) << 4 |
               static_cast<std::uint64_t>(at.z % 16);
    }

    const IndexedColumn& column_at(ChunkPos pos) {
        const auto [slot, added] = columns_.try_emplace(pos);
        IndexedColumn& column = slot->second;
        if (!added) return column;
        if (const auto found = entities_.find(pos); found != entities_.end()) {
            column.list = &found->second;
        } else {
            Result<BlockEntityMap> read = structure_.get_block_entities(std::span<const ChunkPos>(&pos, 1));
            if (read.ok) column.read = std::move(read.value);
            column.list = &column.read[pos];
        }
        for (std::size_t i = 0; i < column.list->size(); ++i) {
            const std::optional<BlockPos> at = structure_position_of(pos, (*column.list)[i], size_);
            if (at && at->x / 16 == pos.x && at->z / 16 == pos.z)
                column.places.push_back(Place{place_key(*at), static_cast<std::uint32_t>(i)});
        }
        std::sort(column.places.begin(), column.places.end());
        return column;
    }

    const BlockEntityMap& entities_;
    const IStructure& structure_;
    const Size size_;
    std::unordered_map<ChunkPos, IndexedColumn, ChunkPosHash> columns_;
};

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
                                                      const IStructure& structure, const RuntimeRegistry& registry) {
    const Size size = structure.size();
    // Partners are looks aside the writer's walk, not chunks it has done.
    BlocksAround blocks(chunks, structure.uncounted_reads(), registry);
    EntitiesAround partners(entities, structure.uncounted_reads());
    std::vector<JavaEntityOverride> overrides;
    for (const auto& [chunk, list] : entities) {
        blocks.forget_read_columns();
        partners.forget_columns();
        for (const BlockEntity& entity : list) {
            const std::optional<BlockPos> at = structure_position_of(chunk, entity, size);
            if (!at || entity.nbt.empty()) continue;
            const std::optional<nbt::tag_compound> compound = bedrock_entity_of(entity.nbt);
            if (!compound) continue;
            JavaEntityOverride place{at->x, at->y, at->z, {}};
            const BlockBeside beside = [&](std::int32_t dx, std::int32_t dz) {
                const std::int64_t x = std::int64_t{at->x} + dx, z = std::int64_t{at->z} + dz;
                return NeighbourBlock{blocks.at(x, at->y, z), partners.at(x, at->y, z)};
            };
            std::optional<BlockState> state =
                java_state_with_entity(registry, blocks.at(at->x, at->y, at->z), *compound, beside);
            if (!state) continue;
            place.state = std::move(*state);
            overrides.push_back(std::move(place));
        }
    }
    keep_last_per_place(overrides);
    return overrides;
}

}  // namespace korvel
