#pragma once
// Litematic files: Java-edition builds of one or more regions, each a palette
// of block-state texts and the palette indices packed into 64-bit words, in a
// gzip-compressed NBT document. The words stay packed; chunk columns are
// unpacked on request.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "core/kept_bytes.hpp"
#include "core/options.hpp"
#include "core/part_cells.hpp"
#include "core/rect_index.hpp"
#include "core/structure.hpp"
#include "formats/nbt_structures/litematic_regions.hpp"
#include "formats/common/offset_extent.hpp"

namespace korvel {

class LitematicStructure final : public IStructure {
public:
    static constexpr StructureId structure_id = kLitematicId;

    explicit LitematicStructure(RuntimeRegistry& registry);

    StructureId id() const override { return structure_id; }
    std::string_view name() const override { return "Litematic"; }
    Size size() const override { return extent.size; }
    BlockPos offset() const override { return extent.offset; }
    void set_offset(BlockPos offset) override { extent.set_offset(offset); }
    Result<void> read(const std::filesystem::path& path) override;
    // The same from a stream already open at the compressed document's first byte.
    Result<void> read_stream(std::istream& in);
    // The packed words and the block entities of a read take at most this many bytes together.
    void set_soft_memory_budget(std::uint64_t budget) { soft_memory_budget = budget; }

    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override;
    Result<ChunkDataMap> get_chunks_primary_layer(std::span<const ChunkPos> positions) const override;
    // Whole batches, whose subchunks are kept for the next batch.
    Result<void> visit_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const override;
    // Every subchunk a region reaches, the cells of no region kept.
    Result<void> visit_placed_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const override;
    Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const override;
    // Each entity copied only once its cell is found wanted, and charged as it is.
    Result<BlockEntityMap> get_block_entities_charged(std::span<const ChunkPos> positions,
                                                      const EntityCellTest& wanted,
                                                      BlockEntityAccount& account) const override;
    // Each entity looked at where the regions keep it, none copied.
    Result<void> visit_block_entities(std::span<const ChunkPos> positions,
                                      const HeldBlockEntityVisitor& visitor) const override;
    // The columns the regions cover.
    std::optional<std::vector<ChunkPos>> occupied_columns(std::uint64_t limit) const override;
    std::optional<std::vector<ColumnRange>> occupied_column_boxes() const override;
    Result<std::size_t> count_non_air_blocks() const override;
    NamedCells named_cells() const override { return NamedCells::parts; }

private:
    // Materialises the batch and hands each column to the visitor, with the
    // cells of no region kept when `placed`.
    Result<void> visit_batch(std::span<const ChunkPos> positions, const ChunkVisitor& visitor, bool placed) const;
    Result<ChunkDataMap> materialize_chunks(std::span<const ChunkPos> positions, bool with_secondary) const;
    // The region's cells in the structure's frame.
    PartBox region_box(const PlacedLitematicRegion& region) const;
    void place_region(const PlacedLitematicRegion& region, ChunkPos pos, ChunkData& chunk, bool with_secondary) const;
    void place_row_water(const PlacedLitematicRegion& region, std::uint64_t first_entry, std::size_t width,
                         std::uint32_t* second_layer) const;
    // The regions whose cells or tile entities may fall in the chunk, in their order.
    void regions_reaching(ChunkPos pos, std::vector<std::uint32_t>& found) const;
    // The span of regions from the first to the last of `reaching`.
    std::span<const PlacedLitematicRegion> regions_spanning(std::span<const std::uint32_t> reaching) const;

    RuntimeRegistry& registry;
    OffsetExtent extent;
    // The regions' words and tile entities.
    KeptBytes kept{"block entities"};
    std::vector<PlacedLitematicRegion> regions;
    // Each region's cells and tile entities, by x and z without the offset,
    // so that a chunk looks only at the regions that reach it.
    RectIndex region_reach;
    // Set when some region holds waterlogged blocks.
    std::optional<std::uint32_t> water_runtime_id;
    std::uint64_t non_air_count = 0;
    std::uint64_t soft_memory_budget = kDefaultSoftMemoryBudget;
};

}  // namespace korvel
