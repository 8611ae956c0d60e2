#pragma once
// Construction files of the cross-edition world editor: sections of blocks,
// each an NBT compound in its own byte range (raw, zlib or gzip), indexed by
// a metadata compound that holds the palette. Reading validates every section
// and keeps only sizes, counts and block entities; chunk requests read the
// file again and decode only the sections that reach the requested columns.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "core/options.hpp"
#include "core/sparse_store_structure.hpp"
#include "formats/nbt_structures/construction_index.hpp"
#include "formats/nbt_structures/construction_section_blocks.hpp"

namespace korvel {

class ConstructionReader final : public SparseStoreStructure {
public:
    static constexpr StructureId structure_id = kConstructionId;

    explicit ConstructionReader(RuntimeRegistry& registry)
        : SparseStoreStructure(registry.air_runtime_id), registry(registry) {}

    StructureId id() const override { return structure_id; }
    std::string_view name() const override { return "Construction"; }
    Result<void> read(const std::filesystem::path& path) override;
    NamedCells named_cells() const override { return NamedCells::whole_box; }
    // The same from the whole file held in memory, which chunk requests read again.
    Result<void> read_bytes(std::string bytes);
    // Each compressed section, read or reread, inflates to at most this many
    // bytes, and the block entities kept stay within it.
    void set_soft_memory_budget(std::uint64_t budget) { soft_memory_budget = budget; }

    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override {
        return materialize_chunks(positions, true);
    }
    Result<ChunkDataMap> get_chunks_primary_layer(std::span<const ChunkPos> positions) const override {
        return materialize_chunks(positions, false);
    }
    Result<void> visit_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const override;
    // The store holds only the block entities, not the blocks the sections
    // hold, so it cannot name the occupied columns: the whole grid is walked.
    std::optional<std::vector<ChunkPos>> occupied_columns(std::uint64_t) const override { return std::nullopt; }

    Result<ChunkDataMap> materialize_chunks(std::span<const ChunkPos> positions, bool fill_second_layer) const;

private:
    void reset();
    // The file or the held bytes, opened afresh; null when neither opens.
    std::unique_ptr<std::istream> open_source() const;
    void read_source(std::istream& file);
    void read_metadata(std::istream& file, std::uint64_t file_size);
    void read_sections(std::istream& file, std::uint64_t file_size);
    void place_section(const SectionIndexEntry& entry, const SectionBlocksView& view, const std::string& label,
                       ChunkDataMap& chunks, bool fill_second_layer) const;

    RuntimeRegistry& registry;
    std::filesystem::path source_path;
    std::optional<std::string> source_bytes;
    bool source_read = false;
    Size bounds_size;
    BlockPos bounds_min;
    std::vector<SectionIndexEntry> sections;
    ConstructionPalette palette;
    std::uint64_t soft_memory_budget = kDefaultSoftMemoryBudget;
};

}  // namespace korvel
