// How the adapter ends: commit keeps the world (closing it and, for an
// archive, packing it beside the target and moving it over), discard throws
// away what was not yet in the world; both remove the temporaries.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <future>
#include <string>
#include <system_error>
#include <utility>

#include "core/elapsed_time.hpp"
#include "core/thread_pool.hpp"
#include "platform/diagnostics.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/replaced_file.hpp"
#include "platform/process.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/packed_tables_check.hpp"
#include "world/subchunk_encoder.hpp"
#include "world/zip_writer.hpp"
#include "world_storage/database_files.hpp"

namespace korvel {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kPackBytesPerBlock = 4ull * 1024 * 1024;

// Packing runs once the database is closed, with nothing else left to do,
// so when the call chose no thread count it deflates on every core.
std::uint64_t pack_thread_setting(std::uint64_t threads) {
    if (threads != 0 || platform::world_encode_threads_set()) return encode_thread_setting(threads);
    return platform::hardware_threads();
}

// The step's message, then the removal's when that failed too.
Result<void> joined_failure(std::string message, const Result<void>& removal) {
    if (!removal.ok) message += "; " + removal.error;
    return make_error(std::move(message));
}

// Removes a folder on a thread of its own. Once the archive is written
// nothing reads the spool folder, and removing its database takes about as
// long as the archive's sync, which runs meanwhile.
class BackgroundRemoval {
public:
    explicit BackgroundRemoval(fs::path folder) : folder_(std::move(folder)), worker_(1, 1) {
        removed_ = worker_.submit([folder = folder_] {
            std::error_code error;
            if (!folder.empty()) fs::remove_all(folder, error);
            return error;
        });
    }
    // The folder when its removal failed, to be tried again; empty when gone.
    fs::path wait() { return removed_.get() ? folder_ : fs::path(); }

private:
    fs::path folder_;
    detail::BoundedThreadPool worker_;
    std::future<std::error_code> removed_;
};

// The archive carries only the files the closed database refers to; what
// it cannot judge is packed as it is.
void drop_unreferenced_database_files(const fs::path& db_folder) {
    const auto files = Delvane::unreferencedDatabaseFiles(db_folder);
    if (!files.ok) return;
    for (const fs::path& file : files.value) platform::remove_quietly(file);
}

// Another program may have saved over the archive since it was unpacked;
// that file is then the user's newer one and stays.
std::string changed_archive_message(const fs::path& archive) {
    return "目标 .mcworld 在放置期间被其他程序替换或改动，未覆盖: " + platform::narrow_path_text(archive);
}

// Empty while the archive is the one unpacked.
std::string changed_archive_failure(const fs::path& archive, const std::optional<platform::FileIdentity>& unpacked) {
    if (!unpacked || platform::identify_file(archive) == unpacked) return {};
    return changed_archive_message(archive);
}

// A new archive's name taken meanwhile: that file is the other program's and stays.
std::string taken_name_message(const fs::path& archive) {
    return "目标 .mcworld 在放置期间被其他程序创建，未覆盖: " + platform::narrow_path_text(archive);
}

// The file that our exchange took from the archive's name could not go
// back; it keeps the temporary archive's name, which the message gives.
std::string stranded_archive_message(const fs::path& archive, const fs::path& packed, int code) {
    return "目标 .mcworld 在放置期间被其他程序替换或改动，其文件未能放回: " + platform::narrow_path_text(archive) +
           ": " + std::strerror(code) + "; 其文件留在: " + platform::narrow_path_text(packed);
}

struct ArchiveReplace {
    // Empty when the packed archive replaced the target.
    std::string failure;
    // The temporary archive's name holds the other program's file, not ours.
    bool temporary_holds_theirs = false;
};

// Moves the packed archive over the target only while the target is the
// archive unpacked, or into a new archive's name only while it is free, the
// check made by the move itself.
ArchiveReplace replace_archive(const fs::path& packed, const fs::path& archive,
                               const std::optional<platform::FileIdentity>& unpacked) {
    int code = 0;
    // The replacement keeps the owner, group and permissions the user gave the archive.
    if (std::error_code error; unpacked && fs::exists(archive, error)) {
        code = platform::copy_file_owner_and_mode(archive, packed);
    }
    if (code == 0) {
        const platform::GuardedReplace replaced = platform::replace_unchanged_file(packed, archive, unpacked);
        if (replaced.outcome == platform::ReplaceOutcome::target_changed) {
            return {unpacked ? changed_archive_message(archive) : taken_name_message(archive)};
        }
        if (replaced.target_file_at_source) return {stranded_archive_message(archive, packed, replaced.error), true};
        code = replaced.error;
    }
    if (code == 0) return {};
    return {"替换 .mcworld 失败，Win32 error=" + std::to_string(static_cast<unsigned>(code))};
}

}  // namespace

BedrockWorldAdapter::~BedrockWorldAdapter() {
    pending_profile.reset();
    profile_callback = nullptr;
    // A destructor reports nothing: what it fails to finish is dropped.
    try {
        if (failed) {
            static_cast<void>(discard());
        } else {
            static_cast<void>(commit());
        }
    } catch (...) {
    }
}

BedrockWorldAdapter::BedrockWorldAdapter(BedrockWorldAdapter&& other) noexcept { *this = std::move(other); }

BedrockWorldAdapter& BedrockWorldAdapter::operator=(BedrockWorldAdapter&& other) noexcept {
    if (this == &other) return *this;
    world_path = std::exchange(other.world_path, {});
    archive_path = std::exchange(other.archive_path, {});
    spool_directory = std::exchange(other.spool_directory, {});
    temporary_archive_path = std::exchange(other.temporary_archive_path, {});
    unpacked_archive = std::exchange(other.unpacked_archive, std::nullopt);
    shadowed_entries = std::exchange(other.shadowed_entries, {});
    pack_on_commit = std::exchange(other.pack_on_commit, true);
    failed = std::exchange(other.failed, false);
    temporary_file_limit_bytes = std::exchange(other.temporary_file_limit_bytes, 0);
    new_world = std::exchange(other.new_world, false);
    keeps_replaced_records = std::exchange(other.keeps_replaced_records, false);
    created_folders = std::exchange(other.created_folders, {});
    placement_box = std::exchange(other.placement_box, std::nullopt);
    archive_lock = std::move(other.archive_lock);
    spool_lock = std::move(other.spool_lock);
    world_lock = std::move(other.world_lock);
    packing = std::exchange(other.packing, {});
    world = std::move(other.world);
    other.world.reset();
    {
        std::scoped_lock lock(encode_pool_mutex_, other.encode_pool_mutex_);
        encode_pool = std::exchange(other.encode_pool, nullptr);
        encode_pool_workers = std::exchange(other.encode_pool_workers, 0);
        slice_buffers_ = std::exchange(other.slice_buffers_, {});
    }
    threads = std::exchange(other.threads, 0);
    max_in_flight_chunks = std::exchange(other.max_in_flight_chunks, 0);
    soft_memory_budget = std::exchange(other.soft_memory_budget, kDefaultSoftMemoryBudget);
    encode_ms = std::exchange(other.encode_ms, 0);
    leveldb_ms = std::exchange(other.leveldb_ms, 0);
    close_ms = std::exchange(other.close_ms, 0);
    extract_ms = std::exchange(other.extract_ms, 0);
    pack_ms = std::exchange(other.pack_ms, 0);
    payload_bytes = std::exchange(other.payload_bytes, 0);
    save_batches = std::exchange(other.save_batches, 0);
    pending_profile = std::exchange(other.pending_profile, std::nullopt);
    profile_callback = std::exchange(other.profile_callback, nullptr);
    return *this;
}

void BedrockWorldAdapter::stop_encoder() noexcept {
    std::shared_ptr<detail::BoundedThreadPool> pool;
    std::vector<std::unique_ptr<SliceBuffer>> buffers;
    {
        std::lock_guard lock(encode_pool_mutex_);
        pool = std::exchange(encode_pool, nullptr);
        encode_pool_workers = 0;
        buffers = std::exchange(slice_buffers_, {});
    }
    // Joins the workers here, outside the lock.
    pool.reset();
}

Result<void> BedrockWorldAdapter::close_world(const char* failure_prefix, std::optional<Delvane::HeldRecords>& held) {
    const auto start = Clock::now();
    const Delvane::Outcome<void> closed = world->close(&held);
    close_ms += whole_milliseconds(milliseconds_since(start));
    world.reset();
    if (!closed.ok) return make_error(failure_prefix + closed.error);
    return make_ok();
}

Result<void> BedrockWorldAdapter::commit() {
    if (failed) return discard();
    stop_encoder();
    if (!is_world_open()) {
        world.reset();
        Result<void> removed = remove_temporaries();
        finish_profile(removed.ok, "mcworld cleanup");
        return removed;
    }
    std::optional<Delvane::HeldRecords> held;
    const Result<void> closed = close_world("", held);
    if (!closed.ok) {
        archive_path.clear();
        pack_on_commit = false;
        remove_created_folders();
        const Result<void> removed = remove_temporaries();
        finish_profile(false, "leveldb close");
        return joined_failure(with_held_records(closed.error, held), removed);
    }
    if (!archive_path.empty() && pack_on_commit) {
        const Result<void> packed = pack_and_replace_archive();
        if (!packed.ok) return packed;
    }
    archive_path.clear();
    pack_on_commit = false;
    created_folders.keep();
    Result<void> removed = remove_temporaries();
    finish_profile(removed.ok, "mcworld cleanup");
    return removed;
}

// The archive's entries deflate on the encoder pool, as many blocks ahead of
// the output as the budget allows at about 4 MiB each (input, output and the
// deflater's state); the pool stops when the packing ends.
Result<void> BedrockWorldAdapter::pack_with_encoder_pool() {
    const std::size_t workers = encode_worker_count(pack_thread_setting(threads), kMaxEncodeWorkers);
    ArchiveDeflateWorkers deflaters;
    std::shared_ptr<detail::BoundedThreadPool> pool;
    if (workers > 1) {
        pool = pool_for(workers);
        deflaters.pool = pool.get();
        deflaters.blocks_in_flight =
            std::clamp<std::uint64_t>(soft_memory_budget / kPackBytesPerBlock, 2, 2 * std::uint64_t{workers});
    }
    // Entries kept for copying are read from the archive, which must still be the one unpacked.
    if (!shadowed_entries.empty()) {
        if (std::string failure = changed_archive_failure(archive_path, unpacked_archive); !failure.empty()) {
            return make_error(std::move(failure));
        }
    }
    // The whole unpacked archive: what lay beside the world goes back at its path.
    Result<void> packed = pack_world_archive(spool_directory, temporary_archive_path, temporary_file_limit_bytes,
                                             packing, deflaters, {archive_path, shadowed_entries});
    pool.reset();
    stop_encoder();
    return packed;
}

// A target archive is replaced only by a completely written temporary one.
Result<void> BedrockWorldAdapter::pack_and_replace_archive() {
    temporary_archive_path = make_sibling_temp_path(archive_path);
    const auto start = Clock::now();
    drop_unreferenced_database_files(world_path / "db");
    Result<void> packed = pack_with_encoder_pool();
    if (packed.ok) packed = check_packed_tables(spool_directory, world_path, temporary_archive_path);
    pack_ms += whole_milliseconds(milliseconds_since(start));
    if (!packed.ok) {
        archive_path.clear();
        pack_on_commit = false;
        const Result<void> removed = remove_temporaries();
        finish_profile(false, "mcworld pack");
        return joined_failure(packed.error, removed);
    }
    // A failed removal leaves the folder to the cleanup that follows, which
    // tries again and reports it.
    BackgroundRemoval spool_removal(std::exchange(spool_directory, {}));
    ArchiveReplace replaced = replace_archive(temporary_archive_path, archive_path, unpacked_archive);
    spool_directory = spool_removal.wait();
    if (!replaced.failure.empty()) {
        archive_path.clear();
        pack_on_commit = false;
        if (replaced.temporary_holds_theirs) temporary_archive_path.clear();
        const Result<void> removed = remove_temporaries();
        finish_profile(false, "mcworld replace");
        return joined_failure(std::move(replaced.failure), removed);
    }
    temporary_archive_path.clear();
    return make_ok();
}

Result<void> BedrockWorldAdapter::discard() {
    failed = false;
    stop_encoder();
    std::string message;
    if (const Result<void> restored = restore_replaced_records(); !restored.ok) message = restored.error;
    if (is_world_open()) {
        std::optional<Delvane::HeldRecords> held;
        const Result<void> closed = close_world("关闭丢弃世界失败: ", held);
        if (!closed.ok) message += (message.empty() ? "" : "; ") + closed.error;
        message = with_held_records(std::move(message), held);
        // A write that failed on the way (a full disk) leaves half-written
        // tables the database never took in.
        if (spool_directory.empty() && !new_world) drop_unreferenced_database_files(world_path / "db");
    }
    world.reset();
    archive_path.clear();
    pack_on_commit = false;
    remove_created_folders();
    const Result<void> removed = remove_temporaries();
    if (!removed.ok) message += (message.empty() ? "" : "; ") + removed.error;
    finish_profile(false, message.empty() ? "conversion aborted" : "discard cleanup");
    if (message.empty()) return make_ok();
    return make_error(std::move(message));
}

void BedrockWorldAdapter::remove_created_folders() noexcept { created_folders.remove(); }

Result<void> BedrockWorldAdapter::remove_temporaries() {
    std::string message;
    if (!temporary_archive_path.empty()) {
        std::error_code error;
        fs::remove(temporary_archive_path, error);
        if (error) {
            message = "清理临时 .mcworld 失败: " + error.message();
        } else {
            temporary_archive_path.clear();
        }
    }
    if (!spool_directory.empty()) {
        std::error_code error;
        fs::remove_all(spool_directory, error);
        if (error) {
            message += (message.empty() ? "" : "; ") + std::string("清理世界临时目录失败: ") + error.message();
        } else {
            spool_directory.clear();
        }
    }
    archive_lock.release();
    spool_lock.release();
    world_lock.release();
    if (message.empty()) return make_ok();
    return make_error(std::move(message));
}

void BedrockWorldAdapter::start_profile(ConversionProfile profile, ProfileCallback callback) {
    if (pending_profile) finish_profile(true, "");
    pending_profile = std::move(profile);
    profile_callback = std::move(callback);
}

void BedrockWorldAdapter::finish_profile(bool success, std::string_view stage) noexcept {
    if (!pending_profile) return;
    const std::uint64_t counters[] = {encode_ms, leveldb_ms, close_ms, extract_ms, pack_ms, payload_bytes,
                                      save_batches};
    encode_ms = leveldb_ms = close_ms = extract_ms = pack_ms = payload_bytes = save_batches = 0;
    try {
        ConversionProfile record = std::move(*pending_profile);
        pending_profile.reset();
        record.encode_ms += counters[0];
        record.leveldb_ms += counters[1];
        record.close_ms += counters[2];
        record.extract_ms += counters[3];
        record.pack_ms += counters[4];
        record.payload_bytes += counters[5];
        record.save_batches += counters[6];
        record.elapsed_ms += counters[2] + counters[4];
        record.success = success;
        if (!success && record.failed_stage.empty()) record.failed_stage = std::string(stage);
        ProfileCallback callback = std::move(profile_callback);
        profile_callback = nullptr;
        if (callback) callback(record);
    } catch (...) {
        // The record and the callback are dropped; ending the world goes on.
        pending_profile.reset();
        profile_callback = nullptr;
    }
}

void BedrockWorldAdapter::apply_call_limits(const ResourceLimits& limits) {
    threads = limits.threads;
    max_in_flight_chunks = limits.max_in_flight_chunks;
    soft_memory_budget = limits.soft_memory_budget;
    if (limits.temporary_file_limit_bytes != 0) temporary_file_limit_bytes = limits.temporary_file_limit_bytes;
}

}  // namespace korvel
