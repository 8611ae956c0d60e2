#pragma once
// BDX files: a Brotli-compressed program of one-byte commands that move a
// cursor and place blocks at it. read executes the program once and keeps
// only its bounds, author, non-air count and block entities; whoever needs
// the blocks replays the file through the placement sinks, whose
// identifiers may carry the waterlogged mark.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/count_once.hpp"
#include "core/format_ids.hpp"
#include "core/options.hpp"
#include "core/structure.hpp"
#include "formats/bdx/bdx_block_entity_store.hpp"
#include "formats/bdx/bdx_placed_columns.hpp"
#include "formats/bdx/bdx_placement_spool.hpp"

namespace korvel {

// What needs the file again fails so for a structure read from a stream.
inline constexpr const char* kBdxEmptySourcePath = "BDX 源文件路径为空";

// One placement at a file position (cursor value).
using BdxBlockSink = std::function<void(BlockPos, std::uint32_t)>;

// A non-owning reference to a callable taking a run of placements along +z
// from start, element i at start.z + i; the callable outlives the read.
class BdxRunSink {
public:
    BdxRunSink() = default;
    template <class F>
    explicit BdxRunSink(F& callable)
        : object(&callable), invoke([](void* target, BlockPos start, std::span<const std::uint32_t> ids, bool air) {
              (*static_cast<F*>(target))(start, ids, air);
          }) {}

    explicit operator bool() const { return invoke != nullptr; }
    void operator()(BlockPos start, std::span<const std::uint32_t> ids, bool run_contains_air) const {
        invoke(object, start, ids, run_contains_air);
    }

private:
    void* object = nullptr;
    void (*invoke)(void*, BlockPos, std::span<const std::uint32_t>, bool) = nullptr;
};

class BdxStructure final : public IStructure {
public:
    static constexpr StructureId structure_id = kBdxId;

    explicit BdxStructure(RuntimeRegistry& registry);
    ~BdxStructure() override;
    BdxStructure(const BdxStructure&) = delete;
    BdxStructure& operator=(const BdxStructure&) = delete;

    StructureId id() const override { return structure_id; }
    std::string_view name() const override { return "BDX"; }
    Size size() const override { return effective_size; }
    BlockPos offset() const override { return offset_; }
    void set_offset(BlockPos offset) override;
    Result<void> read(const std::filesystem::path& path) override;
    // The same read from a stream holding a whole file (memory, fuzzing);
    // source() stays empty.
    Result<void> read_stream(std::istream& file);

    // From the placement spool (built by the first request) when spooling is
    // allowed, else by replaying the whole file per request. Safe to call
    // from several threads at once.
    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override;
    Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const override;
    bool holds_its_block_entities() const override { return true; }
    // The columns the placements of a full read reach; nothing after a bounds-only read.
    std::optional<std::vector<ChunkPos>> occupied_columns(std::uint64_t limit) const override;
    // After a bounds-only read, counted once by replaying the source file.
    Result<std::size_t> count_non_air_blocks() const override;
    // Into a world adapter by replaying the file into a bounded chunk cache;
    // any other target, or a structure without a source file, takes the
    // generic pipeline.
    Result<void> write_to_world(WorldTarget& target, SubChunkPos origin, WorldWriteOptions callbacks) const override;

    // The open options of chunk access, set before read.
    void set_spool_options(bool allow, std::filesystem::path temporary_folder, std::uint64_t limit_bytes) {
        allow_temporary_spool = allow;
        temporary_directory = std::move(temporary_folder);
        temporary_file_limit_bytes = limit_bytes;
    }
    // Builds the spool unless it is ready; one thread builds, others wait.
    Result<void> ensure_placement_spool() const;
    // Removes the spool, waiting for its builder and readers; never fails.
    void reset_placement_spool() noexcept;
    // Bytes written by the last successful spool build.
    std::uint64_t placement_spool_bytes() const;

    // Switches a caller sets before read. Bounds only: walk the cursor, skip
    // every payload, resolve and keep nothing.
    void set_bounds_only(bool on) { bounds_only = on; }
    // The bytes the kept block entities may take, and the tag tree of each
    // NBT payload as it is read, set before read.
    void set_soft_memory_budget(std::uint64_t budget) {
        kept_entity_bytes.set_limit(budget);
        max_tree_bytes = budget;
    }
    // Off for replays that only want placements: payloads are still read and
    // checked but neither kept nor erased.
    void set_keep_block_entities(bool on) { keep_block_entities = on; }
    // Every single placement, air included, and every run; a replay that
    // wants placements installs both.
    void set_placement_sinks(BdxBlockSink placement, BdxRunSink run) {
        placement_sink = std::move(placement);
        z_run_sink = run;
    }
    // Non-air single placements, and runs; without a run sink the run's
    // non-air blocks go to the block sink one by one.
    void set_world_sinks(BdxBlockSink block, BdxRunSink run) {
        world_block_sink = std::move(block);
        world_run_sink = run;
    }

    // What read found.
    const std::string& author_text() const { return author; }
    BlockPos min_corner() const { return {min_x, min_y, min_z}; }
    Size bounds_size() const { return base_size; }
    const std::filesystem::path& source() const { return source_path; }
    // Where a replay's placements land in the structure.
    BdxPlacementFrame placement_frame() const { return {min_corner(), base_size, offset_}; }
    RuntimeRegistry& runtime_registry() const { return registry; }
    // What the last read kept, positions relative to the minimum corner,
    // handed over whole: the structure keeps none after.
    BdxBlockEntityMap take_kept_block_entities() {
        kept_entity_bytes.clear();
        return std::exchange(block_entities, {});
    }

private:
    friend class BdxCommandExecutor;

    Result<ChunkDataMap> replay_requested_chunks(ChunkDataMap chunks) const;
    Result<std::uint64_t> count_by_replay() const;
    Result<void> build_placement_spool() const;
    // Reads the ready spool's shards; false when a reset came between.
    bool read_ready_spool(std::span<const ChunkPos> positions, ChunkDataMap& chunks,
                          Result<ChunkDataMap>& result) const;

    Result<void> read_container(std::istream& file, std::chrono::steady_clock::time_point start);
    void finish_read(BlockPos min, BlockPos max);

    RuntimeRegistry& registry;
    Size effective_size;
    Size base_size;
    BlockPos offset_;
    std::int32_t min_x = 0;
    std::int32_t min_y = 0;
    std::int32_t min_z = 0;
    std::filesystem::path source_path;
    BdxBlockEntityMap block_entities;
    KeptBytes kept_entity_bytes{"BDX block entities"};
    std::uint64_t max_tree_bytes = kDefaultSoftMemoryBudget;
    BdxPlacedColumns placed_columns;
    bool placed_columns_known = false;
    std::uint64_t block_count = 0;
    // The count a bounds-only read leaves to be asked for.
    CountOnce replayed_count;
    std::string author;
    std::uint8_t runtime_pool_id = 0;
    bool keep_block_entities = true;
    bool bounds_only = false;
    BdxBlockSink world_block_sink;
    BdxRunSink world_run_sink;
    BdxBlockSink placement_sink;
    BdxRunSink z_run_sink;

    // The placement spool; the mutex guards every member up to shard_paths
    // and spool_bytes, the three options after them are set before read.
    mutable std::mutex spool_mutex;
    mutable std::condition_variable spool_changed;
    mutable bool spool_ready = false;
    mutable bool spool_building = false;
    mutable bool spool_resetting = false;
    mutable std::uint64_t spool_readers = 0;
    mutable std::string spool_error;
    mutable std::filesystem::path spool_folder;
    // Held while spool_folder is set, and until it is removed.
    mutable platform::EntryLock spool_lock;
    mutable std::vector<std::filesystem::path> shard_paths;
    mutable std::uint64_t spool_bytes = 0;
    bool allow_temporary_spool = true;
    std::filesystem::path temporary_directory;
    std::uint64_t temporary_file_limit_bytes = 0;
};

}  // namespace korvel
