#pragma once
// Schematic files: the legacy format with one block-id byte and one data byte
// per block under a gzip-compressed root compound named "Schematic".
#include <cstdint>
#include <optional>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "core/options.hpp"
#include "core/structure.hpp"
#include "blocks/runtime_registry.hpp"
#include "formats/common/offset_extent.hpp"
#include "formats/schem/schematic_legacy_cells.hpp"
#include "formats/schem/schematic_state_entities.hpp"

namespace korvel {

class SchematicStructure final : public IStructure {
public:
    static constexpr StructureId structure_id = 1;

    explicit SchematicStructure(RuntimeRegistry& registry);

    StructureId id() const override { return structure_id; }
    std::string_view name() const override { return "Schematic"; }
    Size size() const override { return extent.size; }
    BlockPos offset() const override { return extent.offset; }
    void set_offset(BlockPos offset) override { extent.set_offset(offset); }
    Result<void> read(const std::filesystem::path& path) override;
    // Blocks, Data and the block entities of a read take at most this many bytes together.
    void set_soft_memory_budget(std::uint64_t budget) { soft_memory_budget = budget; }

    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override;
    Result<ChunkDataMap> get_chunks_primary_layer(std::span<const ChunkPos> positions) const override;
    Result<std::size_t> count_non_air_blocks() const override;
    std::uint64_t count_blocks_read_as_air() const override;
    NamedCells named_cells() const override { return NamedCells::whole_box; }
    // In Bedrock form, made as the file is read.
    Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const override;
    bool holds_its_block_entities() const override { return true; }

private:
    Result<void> scan_document(std::istream& in);
    Result<void> check_document(bool blocks_read, bool data_read) const;
    void resolve_pairs();
    // What the budget leaves once the arrays and block entities are read.
    std::uint64_t budget_left() const;
    // The cells as the steps after the scan see them.
    LegacyCells legacy_cells() const;
    // The runtime id of a (block, data) pair present in the file; none when unmapped.
    std::optional<std::uint32_t> pair_runtime_id(std::size_t pair) const;
    // The runtime id of a cell by its index in the arrays; none when unmapped.
    std::optional<std::uint32_t> cell_runtime_id(std::size_t cell) const;
    // Chests beside their other half get the entity naming it.
    void pair_chests();
    // Pistons get their arm, out or in as their data says.
    void give_piston_arms();
    // Blocks that keep part of themselves in a Bedrock entity get it; skulls the block of their kind.
    void give_state_entities();
    Result<ChunkDataMap> materialize_chunks(std::span<const ChunkPos> positions, bool with_secondary) const;

    RuntimeRegistry& registry;
    OffsetExtent extent;
    std::vector<std::uint8_t> blocks;
    std::vector<std::uint8_t> data;
    std::vector<std::uint32_t> runtime_id_cache;
    // 0 absent from the file, 1 resolved, 2 no mapping, 3 resolved but some cells hold another block (`cell_blocks`)
    std::vector<std::uint8_t> cache_state;
    LegacyCellBlocks cell_blocks;
    // Cells of a non-zero block byte whose pair resolved to air.
    std::uint64_t blocks_read_as_air = 0;
    // Those inside the structure, positions relative to its origin.
    std::vector<BlockEntity> block_entities;
    std::uint64_t soft_memory_budget = kDefaultSoftMemoryBudget;
};

// Writes any structure as a Schematic file; an existing output is replaced
// only once the new file is complete.
Result<void> write_schematic(const IStructure& structure, RuntimeRegistry& registry,
                             const std::filesystem::path& path, const ConversionOptions& options);

}  // namespace korvel
