/*
 * Declares a structure that keeps its content as a flat list of commands and makes chunks from it
 * only when asked. read_input takes an opener instead of a path, so a file and a span of bytes can
 * go through the same steps. The queries are const yet share a column index that ensure_index may
 * fill during such a call, which is why that index is mutable.
 */
#pragma once
// TIBI files as structures: the decoded command stream kept as boxes, the
// decoded data itself only on disk while it is read, blocks produced per
// chunk column on request.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "core/options.hpp"
#include "core/structure.hpp"
#include "formats/command_streams/command_column_index.hpp"
#include "formats/command_streams/tibi_inflate_pass.hpp"
#include "formats/common/offset_extent.hpp"

namespace korvel {

struct TibiCommand {
    std::uint64_t type = 0;
    std::uint32_t runtime_id = 0;
    std::int32_t x = 0, y = 0, z = 0;
    std::int32_t x2 = 0, y2 = 0, z2 = 0;
};
// Eight bytes of type, four of runtime_id and six coordinates of four make 36, and the alignment
// of type pads that to 40. One more 4-byte field would fit the padding; anything larger breaks the
// build.
static_assert(sizeof(TibiCommand) == 40, "a command is charged 40 bytes");

inline constexpr std::uint64_t kTibiMaxExpandedBlocks = 16000000;

class TibiReader final : public IStructure {
public:
    static constexpr StructureId structure_id = kTibiId;

    // The registry is kept by reference, so it must outlive the reader.
    explicit TibiReader(const RuntimeRegistry& registry);

    void set_options(std::uint64_t soft_memory_budget, bool allow_temporary_spool,
                     std::filesystem::path temporary_directory, std::uint64_t temporary_file_limit_bytes);

    StructureId id() const override { return structure_id; }
    std::string_view name() const override { return "TIBI"; }
    Size size() const override { return extent_.size; }
    BlockPos offset() const override { return extent_.offset; }
    void set_offset(BlockPos offset) override;
    Result<void> read(const std::filesystem::path& path) override;
    // The same over a file held in memory (fuzzing); the decoded data still spools.
    Result<void> read_bytes(std::span<const std::uint8_t> bytes);

    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override;
    std::size_t preferred_chunk_batch() const override { return 0; }
    std::optional<std::vector<ChunkPos>> occupied_columns(std::uint64_t limit) const override;
    Result<std::size_t> count_non_air_blocks() const override { return make_value(static_cast<std::size_t>(non_air_count_)); }

    // A view into commands_, valid only until that vector changes.
    std::span<const TibiCommand> commands() const { return commands_; }
    // Test seam: runs between the two inflate passes.
    void set_between_passes_hook(std::function<void()> hook) { between_passes_ = std::move(hook); }

private:
    Result<void> read_input(const TibiInputOpener& open);
    void reset();
    std::uint64_t decoded_cap() const;
    std::optional<ColumnRange> columns_of(std::size_t command) const;
    void ensure_index() const;

    const RuntimeRegistry& registry_;
    std::vector<TibiCommand> commands_;
    BlockPos origin_;
    OffsetExtent extent_;
    std::uint64_t non_air_count_ = 0;
    std::uint64_t soft_memory_budget_ = kDefaultSoftMemoryBudget;
    bool allow_temporary_spool_ = true;
    // Empty until set_options names one; create_tibi_spool_dir takes an empty path to mean the
    // system's temporary folder.
    std::filesystem::path temporary_directory_;
    std::uint64_t temporary_file_limit_bytes_ = 0;
    // Calling an empty std::function throws, so a read without a hook has to test for one first.
    std::function<void()> between_passes_;
    mutable CommandColumnIndex index_;
};

}  // namespace korvel
