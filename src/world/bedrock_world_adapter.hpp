#pragma once
// The library's handle on one Bedrock world for one placement or one read:
// opens a folder in place, a read-only copy of a folder, an existing archive
// or a new archive in a spool folder; writes chunk columns and block entities
// (WorldTarget), reads them back (WorldSource); and ends by commit (close,
// pack beside the target, replace by move, remove temporaries) or discard.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/conversion_profile.hpp"
#include "core/options.hpp"
#include "platform/entry_lock.hpp"
#include "platform/exclusive_file.hpp"
#include "platform/file_lock.hpp"
#include "platform/replaced_file.hpp"
#include "platform/result.hpp"
#include "core/thread_pool.hpp"
#include "core/value_types.hpp"
#include "blocks/block_state.hpp"
#include "world/block_entity_record.hpp"
#include "world/created_world_folder.hpp"
#include "world/subchunk_encoder.hpp"
#include "world/subchunk_merge.hpp"
#include "world/zip_records.hpp"
#include "core/world_target.hpp"
#include "world_storage/world.hpp"

namespace nbt {
class tag_compound;
class TreeAllowance;
}  // namespace nbt

namespace korvel {

// What every read and write of a closed or failed-to-open adapter answers.
inline constexpr const char* kWorldNotOpen = "世界未打开";
inline constexpr const char* kEmptyWorldPath = "世界路径为空";

struct WorldOpenOptions {
    bool writable = true;
    bool allow_temporary_spool = false;
    std::filesystem::path temporary_directory;  // empty: the system's temporary folder
    std::uint64_t temporary_file_limit_bytes = 0;  // 0: no limit
    StageProgress extracting;  // entries of an existing archive, while it opens
    StageProgress packing;     // files of the world, while commit packs an archive
    // The placement's soft memory budget; a share of it becomes the database's
    // write buffer (never below LevelDB's 16 MiB of a world database).
    std::uint64_t soft_memory_budget = 0;
};

// One subchunk of a column in palette form, as stored. `y` is the world
// subchunk Y the element stands for.
struct StoredSubChunkPalette {
    std::int32_t y = 0;
    std::vector<BlockState> palette;
    std::optional<std::vector<std::uint16_t>> indices;  // 4096, library order; absent when not stored
};

using ProfileCallback = std::function<void(const ConversionProfile&)>;

class BedrockWorldAdapter : public WorldSource, public WorldTarget {
public:
    BedrockWorldAdapter() = default;
    ~BedrockWorldAdapter() override;
    BedrockWorldAdapter(BedrockWorldAdapter&& other) noexcept;
    // Overwrites every member without ending the world this adapter held.
    BedrockWorldAdapter& operator=(BedrockWorldAdapter&& other) noexcept;
    BedrockWorldAdapter(const BedrockWorldAdapter&) = delete;
    BedrockWorldAdapter& operator=(const BedrockWorldAdapter&) = delete;

    static Result<BedrockWorldAdapter> open(const std::filesystem::path& path, const WorldOpenOptions& options);

    Result<void> commit();
    Result<void> discard();
    Result<void> remove_temporaries();
    void start_profile(ConversionProfile profile, ProfileCallback callback);
    void finish_profile(bool success, std::string_view stage) noexcept;
    // Encodes and saves within a call's limits; a temporary-file cap of 0 keeps the adapter's own.
    void apply_call_limits(const ResourceLimits& limits);

    // WorldSource
    Result<ChunkData> load_chunk(ChunkPos pos) override;
    // The chunk's entities, one to a cell, within the adapter's budget.
    Result<std::vector<BlockEntity>> load_block_entities(ChunkPos pos) override;
    // Walks the chunk's block-entity record where the database holds it, the
    // record and each tree counted in `allowance` (which the caller shares
    // with what it keeps); a record that cannot be read counts as none.
    Result<void> visit_block_entities(ChunkPos pos, nbt::TreeAllowance& allowance, const RecordEntityVisitor& visit);
    // The same walk in place, for a count: each cell's last compound, no tree.
    Result<void> glance_block_entities(ChunkPos pos, nbt::TreeAllowance& allowance, const RecordGlanceVisitor& visit);
    Result<ChunkData> load_chunk_range(ChunkPos pos, std::int32_t lowest_y, std::int32_t highest_y,
                                       bool with_second_layer);
    Result<std::optional<BlockBox>> subchunk_bounds();
    // The chunk columns holding at least one stored Overworld subchunk, sorted by x, then z.
    Result<std::vector<ChunkPos>> stored_columns();
    // One element per Y a world can store (-4 to 19) inside lowest..highest,
    // ascending, each carrying its Y; a range inside -4..19 gives exactly
    // highest - lowest + 1 elements, element i standing for lowest + i.
    Result<std::vector<StoredSubChunkPalette>> load_subchunk_palettes(ChunkPos pos, std::int32_t lowest_y,
                                                                      std::int32_t highest_y);

    // WorldTarget
    Result<void> save_chunk(ChunkPos pos, const ChunkData& data) override;
    Result<void> save_chunks(std::span<const ChunkWrite> chunks) override;
    Result<void> save_block_entities(ChunkPos pos, std::span<const BlockEntity> entities) override;

    // Safe to call from several threads at once: a call keeps the pool it
    // uses alive even when another call replaces it.
    Result<std::vector<EncodedSubChunkData>> encode_chunks(std::span<const ChunkWrite> chunks) const;
    // One database write a column: its payloads, the block entities the
    // chunks bring it and the record of the cells the payloads replace, so a
    // column is either as it was or fully placed, and only one column's
    // record is held at a time.
    Result<void> save_subchunk_payloads(std::vector<EncodedSubChunkData> payloads,
                                        std::span<const ChunkWrite> chunks = {});
    // Writes the payloads of the chunks, encoded by encode_chunks in
    // encode_time_ms, with their block entities as one batch, counted in
    // the profile as save_chunks counts its own.
    Result<void> save_encoded_chunks(std::span<const ChunkWrite> chunks, std::vector<EncodedSubChunkData> payloads,
                                     double encode_time_ms);
    // The same for payloads of chunk_count columns that bring no block entities.
    Result<void> save_encoded_chunks(std::size_t chunk_count, std::vector<EncodedSubChunkData> payloads,
                                     double encode_time_ms);
    // Both layers in library order; a missing second layer comes back as air.
    // A failure names pos, where the payload is stored.
    Result<SubChunkBlocks> decode_subchunk(SubChunkPos pos, std::span<const std::uint8_t> payload) const;
    Result<std::optional<std::vector<std::uint8_t>>> load_subchunk_payload(SubChunkPos pos) const;

    bool is_world_open() const { return world.has_value() && world->isOpen(); }
    // The placement writes straight into a folder that already held a world,
    // so a killed run leaves there whatever it had written.
    bool writes_existing_folder() const { return !new_world && archive_path.empty(); }
    // A placement box is set and the world stores what the placement must keep.
    bool keeps_stored_world() const;
    // The world subchunks (bit y - kLowestSubChunkY) the placement box
    // reaches, which a placement of a structure naming its whole box clears
    // where the structure has no block; none when the world stores nothing
    // a placement must keep.
    std::uint32_t box_subchunks_to_clear() const;

    std::filesystem::path world_path;
    std::filesystem::path archive_path;
    std::filesystem::path spool_directory;
    std::filesystem::path temporary_archive_path;
    // The archive as the placement unpacked it; commit replaces it only while it is still that file.
    std::optional<platform::FileIdentity> unpacked_archive;
    // The archive's entries that a later one of the same path replaced when
    // it was unpacked; commit copies them into the new archive unchanged.
    std::vector<zip::EntryBytes> shadowed_entries;
    bool pack_on_commit = true;
    bool failed = false;
    std::uint64_t temporary_file_limit_bytes = 0;
    // The open created the world, so it stores nothing a placement must keep.
    bool new_world = false;
    // The folders the open made for a folder world; a discarded or failed
    // placement removes them, so a failure leaves no new world behind.
    CreatedWorldFolders created_folders;
    // The world keeps what it held at open and lists the keys written, so
    // that a discard can write those records back (an existing folder world only).
    bool keeps_replaced_records = false;
    // The world blocks the structure being placed covers. When set and the
    // world is not new, writes keep the stored blocks outside it and the
    // stored block entities at cells they did not replace; unset, written
    // subchunks and entity records replace the stored ones whole.
    std::optional<BlockBox> placement_box;
    // Held from open until the temporaries are removed when writing an archive.
    platform::FileLock archive_lock;
    // Held from open until the temporaries are removed: the spool folder's,
    // so that no other run's sweep takes it, and a folder world's, so that
    // no other placement writes into it meanwhile.
    platform::EntryLock spool_lock;
    platform::EntryLock world_lock;
    StageProgress packing;
    std::optional<Delvane::World> world;
    // Shared so that a concurrent encode keeps its pool while another call
    // rebuilds it for a different worker count.
    mutable std::shared_ptr<detail::BoundedThreadPool> encode_pool;
    mutable std::uint64_t encode_pool_workers = 0;
    std::uint64_t threads = 0;
    std::uint64_t max_in_flight_chunks = 0;
    std::uint64_t soft_memory_budget = kDefaultSoftMemoryBudget;
    std::uint64_t encode_ms = 0;
    std::uint64_t leveldb_ms = 0;
    std::uint64_t close_ms = 0;
    std::uint64_t extract_ms = 0;
    std::uint64_t pack_ms = 0;
    std::uint64_t payload_bytes = 0;
    std::uint64_t save_batches = 0;
    std::optional<ConversionProfile> pending_profile;
    ProfileCallback profile_callback;

private:
    // Hands the chunk's record, where the database holds it, to `walk`.
    using RecordWalk = std::function<Result<void>(std::span<const std::uint8_t> record)>;
    Result<void> walk_record(ChunkPos pos, const RecordWalk& walk);
    void keep_replaced_records(const WorldOpenOptions& options);
    Result<void> restore_replaced_records();
    // The message, followed by what the world holds of the placement's
    // records when that was judged.
    static std::string with_held_records(std::string message, const std::optional<Delvane::HeldRecords>& held);
    void stop_encoder() noexcept;
    void remove_created_folders() noexcept;
    // `held` receives what the closed world holds of the kept records when
    // the close or their write-back failed.
    Result<void> close_world(const char* failure_prefix, std::optional<Delvane::HeldRecords>& held);
    Result<void> pack_and_replace_archive();
    Result<void> pack_with_encoder_pool();
    std::shared_ptr<detail::BoundedThreadPool> pool_for(std::size_t workers) const;
    std::vector<std::unique_ptr<SliceBuffer>> take_slice_buffers(std::size_t count) const;
    std::optional<SubChunkMerge> merge_with_world() const;
    Result<std::vector<BlockEntity>> stored_block_entities(ChunkPos pos, nbt::TreeAllowance& allowance) const;
    // What the column's block-entity record becomes once its written cells
    // and the placed entities are in; none when it stays as it was. Built
    // within `allowance`, which then keeps counting only the record returned.
    Result<std::optional<std::vector<std::uint8_t>>> placed_record(const WrittenColumn& column,
                                                                   std::span<const BlockEntity> entities,
                                                                   nbt::TreeAllowance& allowance);
    // Writes the column's payloads with its record: the entities brought,
    // and the stored ones the written cells leave.
    Result<void> save_column(const WrittenColumn& column, std::span<EncodedSubChunkData> payloads,
                             std::span<const BlockEntity> entities);
    Result<void> save_block_entity_record(ChunkPos pos, std::span<const std::uint8_t> record);
    void return_slice_buffers(std::vector<std::unique_ptr<SliceBuffer>> buffers) const noexcept;

    // Guards the pool, its worker count and the idle slice buffers.
    mutable std::mutex encode_pool_mutex_;
    mutable std::vector<std::unique_ptr<SliceBuffer>> slice_buffers_;
};

// Marks the adapter failed unless dismissed: a placement that leaves by an
// exception or an early return can then never be committed, and the
// adapter's destructor discards instead.
class PlacementFailureGuard {
public:
    explicit PlacementFailureGuard(BedrockWorldAdapter& adapter) noexcept : adapter_(&adapter) {}
    ~PlacementFailureGuard() {
        if (adapter_ != nullptr) adapter_->failed = true;
    }
    PlacementFailureGuard(const PlacementFailureGuard&) = delete;
    PlacementFailureGuard& operator=(const PlacementFailureGuard&) = delete;
    // The placement succeeded; leave the adapter as it is.
    void dismiss() noexcept { adapter_ = nullptr; }

private:
    BedrockWorldAdapter* adapter_;
};

// "<folder or system temp>/KorvelNative", or "KorvelNative-<uid>" beside it
// when the shared one belongs to another user.
std::filesystem::path spool_root(const std::filesystem::path& temporary_directory);
// Creates "<spool root>/<pid>-<clock>-<counter>", private and locked, after
// removing the spool folders of ended runs there.
Result<platform::CreatedEntry> make_spool_directory(const std::filesystem::path& temporary_directory);
// What marks the archive packed beside its target before the move.
inline constexpr const char* kSiblingTempMark = ".korvel_tmp-";
// The target with ".korvel_tmp-<pid>-<clock>-<counter>" appended to its file
// name, which is cut and hashed where the whole would not fit (platform::sibling_name_prefix).
std::filesystem::path make_sibling_temp_path(const std::filesystem::path& target);
// Every folder holding "db" (and, below the top, "level.dat"), in path order.
std::vector<std::filesystem::path> find_world_roots(const std::filesystem::path& folder);
// Copies a world folder, refusing symbolic links anywhere inside.
Result<void> copy_readonly_world(const std::filesystem::path& source, const std::filesystem::path& destination);

std::string subchunk_read_error(std::string_view detail);
// The record that stores the entities with their positions written into
// "x", "y" and "z"; entities without bytes are left out. Throws what the NBT
// library throws (a root that is not a compound, a position child of a
// narrower or non-number type: std::bad_cast). Entities a structure brings
// are first put in Bedrock form, one to a cell (the later of two at a cell
// wins); those read from the world are kept as they are. Each entity's tree
// and the record's storage are held within `allowance`, beside what it
// already holds, and refused past its bound.
enum class BlockEntitySource { structure, world };
std::vector<std::uint8_t> build_block_entity_record(std::span<const BlockEntity> entities, BlockEntitySource source,
                                                    nbt::TreeAllowance& allowance);
// The same within an allowance of its own of max_tree_bytes (the call's budget).
std::vector<std::uint8_t> build_block_entity_record(std::span<const BlockEntity> entities, BlockEntitySource source,
                                                    std::uint64_t max_tree_bytes);
BlockState from_dlv_block_state(const Delvane::BlockState& state);

}  // namespace korvel
