#pragma once
// MCStructure files: the game's own structure files (structure blocks), with
// two block layers, a palette of block states and block entities keyed by
// block index.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <span>
#include <string_view>

#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "core/options.hpp"
#include "core/structure.hpp"
#include "formats/nbt_structures/mcstructure_scanner.hpp"
#include "formats/common/offset_extent.hpp"

namespace korvel {

class McStructure final : public IStructure {
public:
    static constexpr StructureId structure_id = kMcStructureId;

    explicit McStructure(RuntimeRegistry& registry);

    StructureId id() const override { return structure_id; }
    std::string_view name() const override { return "MCStructure"; }
    Size size() const override { return extent.size; }
    BlockPos offset() const override { return extent.offset; }
    void set_offset(BlockPos offset) override { extent.set_offset(offset); }
    Result<void> read(const std::filesystem::path& path) override;
    // The same from a stream already open at the document's first byte.
    Result<void> read_stream(std::istream& in);
    // The call's budget: each palette entry's and block entity's tag tree is bounded by it.
    void set_soft_memory_budget(std::uint64_t budget) { soft_memory_budget = budget; }

    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override;
    Result<ChunkDataMap> get_chunks_primary_layer(std::span<const ChunkPos> positions) const override;
    // Cells of no block (structure voids) keep the world's block.
    Result<void> visit_placed_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const override;
    Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const override;
    bool holds_its_block_entities() const override { return true; }
    Result<std::size_t> count_non_air_blocks() const override;
    NamedCells named_cells() const override { return NamedCells::whole_box; }
    bool holds_no_block_cells() const override { return no_block_cells; }
    void set_no_block_stand_in(std::uint32_t runtime_id) override { no_block_stand_in = runtime_id; }

private:
    void count_non_air();
    // `no_block` is what a cell of no block becomes in layer 0; air leaves it out.
    Result<ChunkDataMap> materialize_chunks(std::span<const ChunkPos> positions, bool with_secondary,
                                            std::uint32_t no_block) const;
    void place_layer(const BlockIndexLayer& layer, std::size_t layer_slot, ChunkPos pos, ChunkData& chunk,
                     bool with_secondary, std::uint32_t no_block) const;
    std::uint32_t no_block_in_chunks() const { return no_block_stand_in.value_or(registry.air_runtime_id); }

    RuntimeRegistry& registry;
    OffsetExtent extent;
    McStructureContent content;
    std::uint64_t non_air_count = 0;
    bool no_block_cells = false;
    std::optional<std::uint32_t> no_block_stand_in;  // air when empty
    std::uint64_t soft_memory_budget = kDefaultSoftMemoryBudget;
};

}  // namespace korvel
