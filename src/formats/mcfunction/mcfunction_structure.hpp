#pragma once
// MCFunction command scripts as structures: the "setblock" and "fill" lines
// kept as boxes, read on the calling thread or, for large files, by a pool of
// parse workers, and turned into chunk columns only when asked.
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
#include "core/int32_range.hpp"
#include "core/structure.hpp"
#include "core/thread_pool.hpp"
#include "core/waterlogged_cells.hpp"
#include "formats/mcfunction/mcfunction_chunk_index.hpp"
#include "formats/mcfunction/mcfunction_syntax.hpp"
#include "formats/common/offset_extent.hpp"

namespace korvel {

inline constexpr std::size_t kMcFunctionMaxCommands = 8000000;
// Files from this size on are parsed in parallel.
inline constexpr std::uint64_t kMcFunctionParallelBytes = 33554432;

class SubchunkAllowance;

class McFunctionStructure final : public IStructure {
public:
    static constexpr StructureId structure_id = kMcFunctionId;

    explicit McFunctionStructure(RuntimeRegistry& registry);

    StructureId id() const override { return structure_id; }
    std::string_view name() const override { return "MCFunction"; }
    Size size() const override { return extent_.size; }
    BlockPos offset() const override { return extent_.offset; }
    void set_offset(BlockPos offset) override;
    Result<void> read(const std::filesystem::path& path) override;
    // The same from a stream already open at the script's first byte; its size
    // is unknown, so it is parsed on the calling thread.
    Result<void> read_stream(std::istream& in);

    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override;
    std::optional<std::vector<ChunkPos>> occupied_columns(std::uint64_t limit) const override;
    Result<std::size_t> count_non_air_blocks() const override;

    // The commands in file order, relative to the minimum corner.
    std::span<const McFunctionCommand> commands() const { return commands_; }

private:
    // `source` names the input in the read-error message.
    Result<void> read_sequential(std::istream& in, std::string_view source, std::optional<std::uint64_t> file_size);
    Result<void> read_parallel(const std::filesystem::path& path);
    // Stores the commands and moves the minimum corner to the origin.
    Result<void> finish_read(std::vector<McFunctionCommand> commands, const CommandBounds& bounds,
                             detail::BoundedThreadPool* pool);
    Result<void> fill_column(ChunkPos pos, ChunkData& column, SubchunkAllowance& allowance) const;
    Result<std::uint64_t> count_covered_columns() const;

    RuntimeRegistry& registry_;
    CellBlocks cells_;  // air, and the still water of waterlogged blocks
    OffsetExtent extent_;
    std::vector<McFunctionCommand> commands_;
    mutable McFunctionChunkIndex index_;
    CountOnce non_air_count_;
};

}  // namespace korvel
