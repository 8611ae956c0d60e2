#pragma once
// Schem files (layouts SchemV1 and SchemV2): compressed NBT with a palette of
// Java-edition block-state texts and one LEB128 palette index per block. The
// block data is never held in memory: read copies it into a spool file with a
// row index, or, for world streaming, leaves it in the source to be replayed.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/format_ids.hpp"
#include "core/options.hpp"
#include "core/structure.hpp"
#include "blocks/runtime_registry.hpp"
#include "formats/schem/schem_block_entities.hpp"
#include "formats/schem/schem_encoded_reader.hpp"
#include "formats/schem/schem_row_index.hpp"
#include "platform/entry_lock.hpp"

namespace nbt::io {
class stream_reader;
}
namespace nbt {
enum class tag_type : std::int8_t;
}

namespace korvel {

using DeferredBlockDataCallback = std::function<Result<void>(schem::LimitedEncodedReader&)>;

// The SchemV1 layout's refusal of a file that keeps its block data in a
// Blocks compound: the file has the other layout, not a fault of its own.
inline constexpr const char* kSchemV1MeetsBlocksLayout = "SchemV1 使用了 Blocks/Data 结构";


class SchemStructure final : public IStructure {
public:
    SchemStructure(RuntimeRegistry& registry, StructureId id);
    ~SchemStructure() override;
    SchemStructure(const SchemStructure&) = delete;
    SchemStructure& operator=(const SchemStructure&) = delete;

    StructureId id() const override { return id_; }
    std::string_view name() const override;
    Size size() const override { return effective_size; }
    BlockPos offset() const override { return offset_; }
    void set_offset(BlockPos offset) override;
    Result<void> read(const std::filesystem::path& path) override;

    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override;
    Result<void> visit_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const override;
    Result<void> visit_chunk_palettes(std::span<const ChunkPos> positions,
                                      const ChunkPaletteVisitor& visitor) const override;
    std::size_t preferred_chunk_batch() const override;
    Result<std::size_t> count_non_air_blocks() const override;
    NamedCells named_cells() const override { return NamedCells::whole_box; }
    // In Bedrock form, made on the first call from the spooled block data.
    Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const override;
    // Makes the entities of the wanted cells only.
    Result<BlockEntityMap> get_block_entities_at(std::span<const ChunkPos> positions,
                                                 const EntityCellTest& wanted) const override;
    // Charges each entity as it is made.
    Result<BlockEntityMap> get_block_entities_charged(std::span<const ChunkPos> positions,
                                                      const EntityCellTest& wanted,
                                                      BlockEntityAccount& account) const override;
    // Tells each entity's Bedrock id from its Java id and its block where
    // those settle it; puts it in Bedrock form only where they do not.
    Result<void> visit_block_entities(std::span<const ChunkPos> positions,
                                      const HeldBlockEntityVisitor& visitor) const override;
    // Streams the block data into the world slab by slab (schem_world_stream.cpp).
    Result<void> write_to_world(WorldTarget& target, SubChunkPos origin, WorldWriteOptions callbacks) const override;

    // Open options the reader factory copies in before read. With
    // `single_pass` (world streaming only) a read whose size and palette come
    // before the block data stops there and keeps the source open: the first
    // consumer of the block data reads it in that same pass and checks the
    // tags after it, so a fault there is found only then.
    void set_open_mode(bool lazy_mode, bool world_stream_mode, bool single_pass = false) {
        lazy = lazy_mode;
        world_stream = world_stream_mode;
        single_pass_read = single_pass;
    }

    // The call's budget: each block entity's tag tree is bounded by it.
    void set_soft_memory_budget(std::uint64_t budget) { soft_memory_budget = budget; }

    // Removes the spool file and forgets the block data and palette caches.
    void reset_deferred_block_data();

    // Hands the block data to the callback, which must consume it completely:
    // from the source left open by a single-pass read the first time, else
    // from the source re-opened and walked again.
    template <class Callback>
    Result<void> consume_deferred_block_data(const std::filesystem::path& source, StructureId layout,
                                             std::uint64_t expected_length, Callback&& callback) const {
        return replay_block_data(source, layout, expected_length,
                                 DeferredBlockDataCallback(std::forward<Callback>(callback)));
    }

    // State after read, for callers that pick a block-access path.
    bool block_data_is_deferred() const { return block_data_deferred; }
    const std::filesystem::path& block_data_spool_path() const { return spool_path; }
    std::uint64_t block_data_length() const { return block_data_bytes; }
    std::uint32_t largest_palette_index() const { return palette_max_index; }
    // Whether the source stands open at its block data (a single-pass read).
    bool block_data_read_pending() const;
    // Defined here so that the per-block loops of every file inline it.
    std::uint32_t resolve_palette_index(std::uint32_t index) const {
        if (index < palette_runtime_ids.size()) return palette_runtime_ids[index];
        const auto found = palette_map.find(static_cast<std::int32_t>(index));
        return found != palette_map.end() ? found->second : unknown_runtime_id;
    }
    // Still water, known when some palette entry is waterlogged.
    std::optional<std::uint32_t> palette_water_runtime_id() const { return water_runtime_id; }
    // Whether the palette entry's block stands in water (waterlogged=true).
    bool is_waterlogged_index(std::uint32_t index) const {
        return !waterlogged_indices.empty() && waterlogged_indices.contains(index);
    }

private:
    friend class SchemWorldStream;
    struct ReadSession;
    struct ReadStreams;

    Result<void> read_document(ReadSession& session);
    Result<void> walk_schematic_document(ReadSession& session, bool inside_blocks);
    // The children of an unnamed root compound, one of them the document.
    Result<void> walk_root_children(ReadSession& session);
    Result<void> read_size_tag(ReadSession& session, nbt::tag_type type, std::int32_t& axis);
    Result<void> read_palette_compound(ReadSession& session);
    Result<void> read_offset_tag(ReadSession& session, nbt::tag_type type);
    Result<void> read_block_data(ReadSession& session);
    Result<void> defer_block_data(ReadSession& session, std::int32_t length);
    bool can_stop_at_block_data(const ReadSession& session) const;
    Result<void> copy_block_data(ReadSession& session, std::int32_t length);
    Result<void> finish_read(ReadSession& session);
    Result<void> index_spool_file();
    Result<void> read_block_entities(ReadSession& session, bool inside_blocks);
    // The cells of blocks that keep part of themselves in the entity, found
    // in the spool on the first call (none in deferred block data).
    Result<void> find_entity_cells() const;
    // Each entity of the chunk columns of the blocks in `columns`, as
    // for_each_column_entity hands it over: the columns' rows are read
    // through the row index beside their Java entries, so no cell is kept.
    Result<void> visit_column_entities(const std::set<std::array<std::int64_t, 2>>& columns,
                                       const schem::ColumnEntityVisit& visit) const;
    // The block entities of one chunk column of the blocks in Bedrock form,
    // positions as read, with the marked cells of `cells`; given `wanted`,
    // only those at the positions it takes; given `account`, each charged to
    // it as it is made, up to the one it refuses.
    std::vector<BlockEntity> column_block_entities(const schem::EntityBlockCells& cells, std::int64_t column_x,
                                                   std::int64_t column_z, const schem::PositionTest& wanted = nullptr,
                                                   BlockEntityAccount* account = nullptr) const;
    // The block entities of the asked chunks; given `wanted`, only those at
    // the positions as read it takes; given `account`, charged as they are
    // made, failing at the one it refuses.
    Result<BlockEntityMap> made_block_entities(std::span<const ChunkPos> positions, const schem::PositionTest& wanted,
                                               BlockEntityAccount* account = nullptr) const;
    // `wanted` of cells in the chunk frame as a test of positions as read.
    schem::PositionTest read_position_test(const EntityCellTest& wanted) const;
    // The chunk columns of the blocks, as read, that the asked chunks cover.
    std::set<std::array<std::int64_t, 2>> columns_covering(std::span<const ChunkPos> positions) const;
    // One flag per palette index up to the largest, set where the block keeps
    // part of itself in its Bedrock entity; empty when no entry does.
    std::vector<std::uint8_t> entity_block_marks() const;

    Result<void> replay_block_data(const std::filesystem::path& source, StructureId layout,
                                   std::uint64_t expected_length, const DeferredBlockDataCallback& callback) const;
    // Reads the block data from the streams a single-pass read left open, then
    // the tags after it; empty when no read stands open.
    std::optional<Result<void>> consume_open_block_data(const DeferredBlockDataCallback& callback) const;
    Result<void> finish_single_pass(ReadStreams& streams) const;
    Result<void> ensure_palette_caches() const;
    // Places the entries of one row that fall in one chunk column (at most
    // 16, along x from first_cell); makes the subchunk only for a block.
    void place_row_run(ChunkData& chunk, std::int32_t key, std::uint32_t first_cell,
                       std::span<const std::uint32_t> entries, std::optional<std::uint32_t> water) const;
    bool is_air_index(std::uint32_t index) const;

    RuntimeRegistry& registry;
    StructureId id_;
    Size effective_size;
    Size base_size;
    BlockPos offset_;
    std::filesystem::path spool_path;
    // Held while spool_path names a file, so no other run's sweep takes it.
    platform::EntryLock spool_lock;
    std::filesystem::path source_path;
    schem::RowIndex row_index;
    std::uint64_t volume = 0;
    std::uint64_t non_air_count = 0;
    std::uint64_t block_data_bytes = 0;
    std::uint32_t palette_max_index = 0;
    std::unordered_map<std::int32_t, std::uint32_t> palette_map;
    std::vector<std::uint32_t> palette_runtime_ids;
    std::unordered_set<std::uint32_t> waterlogged_indices;
    std::optional<std::uint32_t> water_runtime_id;
    mutable std::mutex palette_cache_mutex;
    mutable std::shared_ptr<const std::vector<BlockState>> shared_palette;
    mutable std::vector<std::uint8_t> palette_air_flags;
    mutable std::uint16_t air_palette_index = 0;
    std::uint32_t unknown_runtime_id = 0;
    // The block entities and the marked cells kept, within the budget.
    mutable KeptBytes kept_entities{"Schem block entities"};
    // Java form; the tags after a single-pass read's block data add theirs
    // when the block data is consumed.
    mutable BlockEntityCells java_block_entities{kept_entities};
    // Texts of the palette indices whose blocks keep part of themselves in the Bedrock entity.
    std::unordered_map<std::uint32_t, std::string> entity_block_texts;
    mutable std::mutex bedrock_entities_mutex;
    mutable std::optional<schem::EntityBlockCells> entity_cells;
    std::uint64_t soft_memory_budget = kDefaultSoftMemoryBudget;
    bool non_air_count_valid = false;
    bool lazy = false;
    bool world_stream = false;
    bool block_data_deferred = false;
    bool single_pass_read = false;
    // The source open at its block data after a single-pass read; taken by
    // the first consumer.
    mutable std::mutex open_read_mutex;
    mutable std::unique_ptr<ReadStreams> open_read;
};

}  // namespace korvel
