// Chunk access of a BDX structure: a placement spool built by one replay and
// read by shard, or, when spooling is not allowed, a replay per request.
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "blocks/java_waterlogging.hpp"
#include "formats/bdx/bdx_structure.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace korvel {
namespace {

// Calls place for every element of a run, element i at start.z + i.
template <class Place>
void for_each_in_run(BlockPos start, std::span<const std::uint32_t> ids, Place& place) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Computed in 64 bits, so the sum cannot wrap before the check. With start.z = 2147483646
        // and three ids, the first two are placed and the third, at 2147483648, throws.
        const std::int64_t z = std::int64_t{start.z} + static_cast<std::int64_t>(i);
        if (z > std::numeric_limits<std::int32_t>::max()) {
            throw std::runtime_error("BDX placement Z run 坐标超出 int32 范围");
        }
        place(BlockPos{start.x, start.y, static_cast<std::int32_t>(z)}, ids[i]);
    }
}

// The sum of the shard sizes, checked against what the writer counted and the limit.
void verify_shard_sizes(const std::vector<std::filesystem::path>& paths, std::uint64_t written, std::uint64_t limit) {
    std::uint64_t sum = 0;
    for (const auto& path : paths) {
        if (path.empty()) continue;
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        if (error) {
            throw std::runtime_error("无法验证 BDX placement shard 大小: " + platform::narrow_path_text(path) + ": " +
                                     error.message());
        }
        // Tested by subtraction before the addition, since an unsigned sum would wrap silently and
        // could then slip under the limit.
        if (size > std::numeric_limits<std::uint64_t>::max() - sum) {
            throw std::runtime_error("无法验证 BDX placement shard 大小: " + platform::narrow_path_text(path) +
                                     ": overflow");
        }
        sum += size;
    }
    if (sum != written) {
        throw std::runtime_error("BDX placement spool 写入大小不一致: expected=" + std::to_string(written) +
                                 " actual=" + std::to_string(sum));
    }
    // A limit of 0 means no limit.
    if (limit != 0 && sum > limit) throw std::runtime_error("BDX placement spool 超过 temporary_file_limit_bytes");
}

// The folder, removed; the notice to append when that failed.
std::string remove_spool_folder(const std::filesystem::path& folder) {
    // The error_code overload reports a failed removal as text instead of throwing, so the build
    // error it is appended to is not replaced.
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (!error) return {};
    return "; 临时目录清理失败 " + platform::narrow_path_text(folder) + ": " + error.message();
}

}  // namespace

Result<ChunkDataMap> BdxStructure::get_chunks(std::span<const ChunkPos> positions) const {
    ChunkDataMap chunks;
    for (const ChunkPos& pos : positions) chunks.try_emplace(pos);
    if (source_path.empty()) return make_failure<ChunkDataMap>(kBdxEmptySourcePath);
    if (!allow_temporary_spool) return replay_requested_chunks(std::move(chunks));
    // A reset may take the spool between the two calls. read_ready_spool then returns false before
    // moving `chunks`, so the map is intact for the next round, which waits for the reset and
    // builds again.
    while (true) {
        if (Result<void> ready = ensure_placement_spool(); !ready.ok) return forward_error<ChunkDataMap>(ready);
        Result<ChunkDataMap> result;
        if (read_ready_spool(positions, chunks, result)) return result;
    }
}

// Registers as a reader under the lock but reads without it, so several requests can use the
// shards at once, while reset_placement_spool waits for the count to reach zero before it removes
// the folder. The paths are copied because a reset clears the member.
bool BdxStructure::read_ready_spool(std::span<const ChunkPos> positions, ChunkDataMap& chunks,
                                    Result<ChunkDataMap>& result) const {
    std::vector<std::filesystem::path> paths;
    {
        std::lock_guard lock(spool_mutex);
        if (spool_resetting || !spool_ready) return false;
        paths = shard_paths;
        ++spool_readers;
    }
    result = read_placement_shards(positions, placement_frame(), cell_blocks_of(registry), paths, std::move(chunks));
    {
        std::lock_guard lock(spool_mutex);
        if (spool_readers > 0) --spool_readers;
    }
    spool_changed.notify_all();
    return true;
}

// Replays the whole source through a second BdxStructure whose sinks place blocks straight into
// the requested chunks, so each call costs a full read however few positions it asks for.
// Positions the frame does not map are skipped.
Result<ChunkDataMap> BdxStructure::replay_requested_chunks(ChunkDataMap chunks) const {
    const BdxPlacementFrame frame = placement_frame();
    const CellBlocks cells = cell_blocks_of(registry);
    RequestedColumnPlacer placer(chunks, cells);
    auto place = [&](BlockPos p, std::uint32_t id) {
        if (const std::optional<BlockPos> q = frame.map(p)) placer.place(*q, id);
    };
    auto run = [&](BlockPos start, std::span<const std::uint32_t> ids, bool) { for_each_in_run(start, ids, place); };
    BdxStructure replay(registry);
    replay.set_keep_block_entities(false);
    replay.set_soft_memory_budget(max_tree_bytes);
    replay.set_placement_sinks(place, BdxRunSink(run));
    if (Result<void> read = replay.read(source_path); !read.ok) return forward_error<ChunkDataMap>(read);
    drop_air_subchunks(chunks, cells.air);
    return make_value(std::move(chunks));
}

// Lets one caller build the spool while concurrent callers wait for its outcome; returns at once
// when the spool is ready.
Result<void> BdxStructure::ensure_placement_spool() const {
    if (!allow_temporary_spool) {
        return make_error("BDX chunk random access 需要临时 placement spool，且 allow_temporary_spool=false");
    }
    {
        std::unique_lock lock(spool_mutex);
        while (true) {
            spool_changed.wait(lock, [&] { return !spool_resetting; });
            if (spool_ready) return make_ok();
            if (!spool_building) break;
            spool_changed.wait(lock, [&] { return !spool_building || spool_ready; });
            if (spool_ready) return make_ok();
            // Waiters share the builder's failure instead of each repeating the replay. A later
            // call that finds no build running starts a new one.
            if (!spool_error.empty()) return make_error(spool_error);
            // A reset took the finished spool: wait for it to end, then build
            // again, so no build publishes over a folder not yet removed.
        }
        // Claimed under the same lock that saw no build running, so two callers cannot both start
        // one.
        spool_building = true;
        spool_error.clear();
    }
    return build_placement_spool();
}

// Needs spool_building already set by ensure_placement_spool. The replay runs without the mutex,
// and the shared fields change only once the shards are verified or the build has failed. Both
// outcomes clear spool_building and notify, since waiters and a reset would otherwise stay
// blocked.
Result<void> BdxStructure::build_placement_spool() const {
    std::filesystem::path folder;
    platform::EntryLock folder_lock;
    std::string message;
    try {
        if (source_path.empty()) throw std::runtime_error(kBdxEmptySourcePath);
        platform::CreatedEntry created = create_bdx_spool_dir(temporary_directory);
        // Kept in a variable outside the try block, so the failure path knows which folder to
        // remove.
        folder = std::move(created.path);
        folder_lock = std::move(created.lock);
        PlacementShardWriter writer(folder, placement_frame(), temporary_file_limit_bytes);
        auto place = [&](BlockPos p, std::uint32_t id) { writer.append(p, id); };
        auto run = [&](BlockPos start, std::span<const std::uint32_t> ids, bool) { for_each_in_run(start, ids, place); };
        BdxStructure replay(registry);
        replay.set_keep_block_entities(false);
        replay.set_soft_memory_budget(max_tree_bytes);
        replay.set_placement_sinks(place, BdxRunSink(run));
        if (Result<void> read = replay.read(source_path); !read.ok) throw std::runtime_error(read.error);
        // Closed before the check, so the sizes on disk can be compared with the writer's count.
        writer.close_all();
        verify_shard_sizes(writer.paths(), writer.written(), temporary_file_limit_bytes);
        {
            std::lock_guard lock(spool_mutex);
            spool_folder = folder;
            spool_lock = std::move(folder_lock);
            shard_paths = writer.paths();
            spool_bytes = writer.written();
            spool_error.clear();
            spool_building = false;
            spool_ready = true;
        }
        spool_changed.notify_all();
        return make_ok();
    } catch (const std::exception& failure) {
        message = std::string("BDX placement spool 构建失败: ") + failure.what();
    } catch (...) {
        message = "BDX placement spool 构建失败: unknown error";
    }
    {
        std::lock_guard lock(spool_mutex);
        spool_folder.clear();
        shard_paths.clear();
        spool_bytes = 0;
        spool_building = false;
        spool_ready = false;
        // Copying the message can itself throw. The error is then left empty, and a waiter in
        // ensure_placement_spool goes round its loop and builds, rather than returning a blank
        // error.
        try {
            spool_error = message;
        } catch (...) {
            spool_error.clear();
        }
    }
    spool_changed.notify_all();
    // Appended after spool_error was stored, so only the caller that built sees the cleanup
    // notice. The path is empty when the failure came before the folder existed.
    if (!folder.empty()) message += remove_spool_folder(folder);
    return make_error(std::move(message));
}

// Blocks until the running build and the registered readers are done, so a thread that is itself
// building or reading must not call it.
void BdxStructure::reset_placement_spool() noexcept {
    std::filesystem::path folder;
    platform::EntryLock folder_lock;
    {
        std::unique_lock lock(spool_mutex);
        spool_changed.wait(lock, [&] { return !spool_resetting; });
        // Raised before the wait below: from here on new readers are turned away and new builds
        // held back, so the reader count can only fall.
        spool_resetting = true;
        spool_ready = false;
        spool_changed.wait(lock, [&] { return !spool_building && spool_readers == 0; });
        // Cleared again because a build that ended during the wait has set it to true.
        spool_ready = false;
        folder = std::move(spool_folder);
        spool_folder.clear();
        folder_lock = std::move(spool_lock);
        shard_paths.clear();
        spool_error.clear();
        spool_bytes = 0;
    }
    // Files are deleted outside the mutex, while spool_resetting still keeps builds and readers
    // out. The folder lock is released only after the removal.
    if (!folder.empty()) platform::remove_quietly(folder);
    folder_lock.release();
    {
        std::lock_guard lock(spool_mutex);
        spool_resetting = false;
    }
    spool_changed.notify_all();
}

// Set when a spool is published, so a running build does not show; a failed build or a reset puts
// it back to 0.
std::uint64_t BdxStructure::placement_spool_bytes() const {
    std::lock_guard lock(spool_mutex);
    return spool_bytes;
}

}  // namespace korvel
