#pragma once
// A Bedrock world (folder, .mcworld or .zip) read as a structure: a box of the
// world, the selection, served column by column in the chunk frame from the
// world's stored subchunks. The world is opened read-only through a spool
// copy and never written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/structure.hpp"
#include "blocks/runtime_registry.hpp"
#include "world/bedrock_world_adapter.hpp"

namespace korvel {

class McWorldStructure final : public IStructure {
public:
    explicit McWorldStructure(RuntimeRegistry& registry) : registry_(registry) {}

    void set_spool_options(bool allow_temporary_spool, std::filesystem::path temporary_directory,
                           std::uint64_t temporary_file_limit_bytes);
    // The call's budget: each block-entity record's and level.dat's tag tree is bounded by it.
    void set_soft_memory_budget(std::uint64_t budget) { soft_memory_budget_ = budget; }

    StructureId id() const override;
    std::string_view name() const override;
    Size size() const override { return size_; }
    BlockPos offset() const override { return offset_; }
    void set_offset(BlockPos offset) override;
    Result<void> read(const std::filesystem::path& path) override;

    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override;
    Result<ChunkDataMap> get_chunks_primary_layer(std::span<const ChunkPos> positions) const override;
    Result<void> visit_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const override;
    void release_caches() const override;
    Result<void> visit_chunk_palettes(std::span<const ChunkPos> positions,
                                      const ChunkPaletteVisitor& visitor) const override;
    Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const override;
    // Walks the records in place: each cell's last compound, looked at in its bytes.
    Result<void> visit_block_entities(std::span<const ChunkPos> positions,
                                      const HeldBlockEntityVisitor& visitor) const override;
    Result<std::size_t> count_non_air_blocks() const override;
    // Places only the chunks the world stores inside the selection.
    Result<void> write_to_world(WorldTarget& target, SubChunkPos origin, WorldWriteOptions callbacks) const override;

    const BlockBox& selection() const { return selection_; }

    // The cache in front of the adapter's column reads, keyed by world chunk.
    Result<const ChunkData*> load_source_chunk(ChunkPos world_chunk, bool with_second_layer) const;
    Result<ChunkDataMap> load_structure_chunks(std::span<const ChunkPos> positions, bool with_second_layer) const;
    // The structure chunks that reach a column the world stores, in grid
    // order (z, then x); no other chunk can hold a block.
    Result<std::vector<ChunkPos>> stored_structure_chunks() const;

private:
    struct LoadTimes;

    Result<BlockBox> choose_selection(const std::filesystem::path& path, BedrockWorldAdapter& opened) const;
    bool allows_direct_copy() const;
    bool is_direct_position(ChunkPos pos) const;
    Result<void> copy_direct_column(ChunkPos pos, bool with_second_layer, ChunkData& target, LoadTimes& times) const;
    Result<void> crop_column(ChunkPos pos, bool with_second_layer, ChunkData& target) const;
    Result<void> count_column_non_air(ChunkPos pos, std::uint32_t air, std::uint64_t& count) const;
    // The world columns under the asked structure chunks, in a fixed order.
    std::set<std::pair<std::int32_t, std::int32_t>> world_columns_under(std::span<const ChunkPos> positions) const;
    // A world cell's structure chunk and its place in it; none outside the selection.
    std::optional<std::pair<ChunkPos, BlockPos>> structure_cell_of(const BlockPos& world) const;

    RuntimeRegistry& registry_;
    Size size_{};
    Size selection_size_{};
    BlockPos offset_{};
    BlockBox selection_{};
    mutable std::optional<BedrockWorldAdapter> adapter_;
    mutable ChunkDataMap chunk_cache_;
    mutable std::unordered_set<ChunkPos, ChunkPosHash> second_layer_chunks_;
    bool allow_temporary_spool_ = true;
    std::filesystem::path temporary_directory_;
    std::uint64_t temporary_file_limit_bytes_ = 0;
    std::uint64_t soft_memory_budget_ = kDefaultSoftMemoryBudget;
};

}  // namespace korvel
