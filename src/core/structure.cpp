/*
 * Supplies the fallback behaviour for structure formats that override little. Column walks are
 * built on get_chunks and get_block_entities, while optional queries give a neutral answer such as
 * nothing, zero or false. The fallbacks call one another through virtual functions, so a format
 * that overrides a lower one also changes those built on it: visit_placed_chunks follows
 * visit_chunks, and part_columns follows occupied_columns. Failures travel back as Result values,
 * and a walk stops at its first one.
 */
#include "core/structure.hpp"

#include <utility>

#include "core/world_export_refusal.hpp"

namespace korvel {

Result<ChunkDataMap> IStructure::get_chunks_primary_layer(std::span<const ChunkPos> positions) const {
    return get_chunks(positions);
}

Result<void> IStructure::visit_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const {
    if (!visitor) return make_error("chunk visitor is empty");
    for (const ChunkPos& pos : positions) {
        // Asks for one column at a time, so only that column's chunk data is held here. The answer
        // dies at the end of the iteration, so a visitor must copy whatever it wants to keep.
        auto chunks = get_chunks(std::span<const ChunkPos>(&pos, 1));
        if (!chunks.ok) return forward_error<void>(chunks);
        const auto found = chunks.value.find(pos);
        // A column absent from the answer is skipped without an error, so the visitor may run
        // fewer times than there are positions.
        if (found == chunks.value.end()) continue;
        auto visited = visitor(pos, found->second);
        if (!visited.ok) return visited;
    }
    return make_ok();
}

Result<void> IStructure::visit_chunk_nbt(std::span<const ChunkPos> positions, const ChunkNbtVisitor& visitor) const {
    if (!visitor) return make_error("chunk NBT visitor is empty");
    for (const ChunkPos& pos : positions) {
        auto entities = get_block_entities(std::span<const ChunkPos>(&pos, 1));
        if (!entities.ok) return forward_error<void>(entities);
        const auto found = entities.value.find(pos);
        if (found == entities.value.end()) continue;
        auto visited = visitor(pos, std::span<const BlockEntity>(found->second));
        if (!visited.ok) return visited;
    }
    return make_ok();
}

void IStructure::release_caches() const {}

Result<void> IStructure::visit_chunk_palettes(std::span<const ChunkPos>, const ChunkPaletteVisitor& visitor) const {
    if (!visitor) return make_error("chunk palette visitor is empty");
    // Fails even for an empty list of positions, so a format without an override cannot be walked
    // this way.
    return make_error("此格式不支持 palette 流式读取");
}

std::size_t IStructure::preferred_chunk_batch() const { return 0; }

std::uint64_t IStructure::count_blocks_read_as_air() const { return 0; }

std::optional<std::vector<ChunkPos>> IStructure::occupied_columns(std::uint64_t) const { return std::nullopt; }

NamedCells IStructure::named_cells() const { return NamedCells::placed_blocks; }

std::optional<std::vector<ChunkPos>> IStructure::part_columns(std::uint64_t limit) const {
    return occupied_columns(limit);
}

std::optional<std::vector<ColumnRange>> IStructure::occupied_column_boxes() const { return std::nullopt; }

std::optional<std::vector<ColumnRange>> IStructure::part_column_boxes() const { return occupied_column_boxes(); }

bool IStructure::holds_no_block_cells() const { return false; }

void IStructure::set_no_block_stand_in(std::uint32_t) {}

Result<void> IStructure::visit_placed_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const {
    return visit_chunks(positions, visitor);
}

bool IStructure::holds_its_block_entities() const { return false; }

Result<BlockEntityMap> IStructure::get_block_entities(std::span<const ChunkPos> positions) const {
    BlockEntityMap entities;
    // Each asked column gets an entry with an empty list, and a repeated position leaves the first
    // entry in place. With this default, visit_chunk_nbt therefore finds each column and passes
    // its visitor an empty span.
    for (const ChunkPos& pos : positions) entities.try_emplace(pos);
    return make_value(std::move(entities));
}

Result<BlockEntityMap> IStructure::get_block_entities_at(std::span<const ChunkPos> positions,
                                                        const EntityCellTest& wanted) const {
    Result<BlockEntityMap> entities = get_block_entities(positions);
    for (auto& column : entities.value) {
        const ChunkPos chunk = column.first;
        // A column that loses its last entity keeps its entry with an empty list.
        std::erase_if(column.second, [&](const BlockEntity& entity) { return !wanted(chunk, entity.position); });
    }
    return entities;
}

Result<BlockEntityMap> IStructure::get_block_entities_charged(std::span<const ChunkPos> positions,
                                                             const EntityCellTest& wanted,
                                                             BlockEntityAccount& account) const {
    // An empty `wanted` means no filter. It has to be tested here because get_block_entities_at
    // calls it for each entity, and calling an empty std::function throws.
    Result<BlockEntityMap> entities = wanted ? get_block_entities_at(positions, wanted) : get_block_entities(positions);
    // A failed answer is returned without being charged; one the account refuses is dropped whole.
    if (entities.ok && !account.charge(entities.value)) return make_failure<BlockEntityMap>(kPastEntityAccount);
    return entities;
}

// Empty bytes stand for no block-entity data.
Result<void> IStructure::visit_block_entities(std::span<const ChunkPos> positions,
                                             const HeldBlockEntityVisitor& visitor) const {
    const Result<BlockEntityMap> entities = get_block_entities(positions);
    if (!entities.ok) return forward_error<void>(entities);
    for (const auto& [column, listed] : entities.value) {
        for (const BlockEntity& entity : listed) {
            if (!entity.nbt.empty()) visitor(BedrockBytesEntity(entity.nbt));
        }
    }
    return make_ok();
}

Result<void> IStructure::read_from_world(WorldSource&, BlockBox, ConversionCallbacks) {
    return make_error(world_export_refusal(name()));
}

}  // namespace korvel
