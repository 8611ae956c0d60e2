#pragma once
// IBImport files as structures: the script's boxes kept as boxes and turned
// into chunk columns on request, command blocks as block entities.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/count_once.hpp"
#include "core/format_ids.hpp"
#include "core/options.hpp"
#include "core/structure.hpp"
#include "formats/command_streams/command_column_index.hpp"
#include "formats/command_streams/ibimport_script.hpp"
#include "formats/common/offset_extent.hpp"

namespace korvel {

inline constexpr std::size_t kIbImportMaxSegments = 4096;
// Column entries of the chunk index in all.
inline constexpr std::uint64_t kIbImportIndexCells = 500000;

class SubchunkAllowance;

class IbImportStructure final : public IStructure {
public:
    static constexpr StructureId structure_id = kIbImportId;

    explicit IbImportStructure(RuntimeRegistry& registry);

    StructureId id() const override { return structure_id; }
    std::string_view name() const override { return "IBImport"; }
    Size size() const override { return extent_.size; }
    BlockPos offset() const override { return extent_.offset; }
    void set_offset(BlockPos offset) override;
    Result<void> read(const std::filesystem::path& path) override;
    // The same from a stream of `size` bytes open at the magic (fuzzing, memory).
    Result<void> read_stream(std::istream& in, std::uint64_t size);
    // The command-block entities a read keeps take at most this many bytes.
    void set_soft_memory_budget(std::uint64_t budget) { soft_memory_budget_ = budget; }

    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override;
    Result<void> visit_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const override;
    std::size_t preferred_chunk_batch() const override { return 0; }
    Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const override;
    bool holds_its_block_entities() const override { return true; }
    std::optional<std::vector<ChunkPos>> occupied_columns(std::uint64_t limit) const override;
    Result<std::size_t> count_non_air_blocks() const override;

    std::span<const IbImportCommand> commands() const { return commands_; }
    std::span<const BlockEntity> block_entities() const { return block_entities_; }

private:
    std::optional<ColumnRange> columns_of(std::size_t command) const;
    void ensure_index() const;
    Result<void> fill_column(ChunkPos pos, ChunkData& column, SubchunkAllowance& allowance) const;

    RuntimeRegistry& registry_;
    std::uint64_t soft_memory_budget_ = kDefaultSoftMemoryBudget;
    OffsetExtent extent_;
    std::vector<IbImportCommand> commands_;
    std::vector<BlockEntity> block_entities_;
    mutable CommandColumnIndex index_;
    CountOnce non_air_count_;
};

}  // namespace korvel
