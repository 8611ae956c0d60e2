// Turning a path into an open world: a folder in place, a read-only copy of a
// folder, an existing archive unpacked into a spool folder, or a new archive
// started in one.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_lock.hpp"
#include "platform/entry_lock.hpp"
#include "platform/files.hpp"
#include "platform/leftovers.hpp"
#include "platform/paths.hpp"
#include "platform/replaced_file.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/created_world_folder.hpp"
#include "world/new_world_files.hpp"
#include "world/zip_reader.hpp"

namespace korvel {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using Opened = Result<BedrockWorldAdapter>;

bool is_archive_path(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return extension == ".mcworld" || extension == ".zip";
}

// Where open is heading before the world library opens the folder.
struct OpenPlan {
    fs::path world_path;
    fs::path archive_path;
    fs::path spool_directory;
    std::uint64_t extract_ms = 0;
    bool new_world = false;
    CreatedWorldFolders created_folders;
    platform::FileLock archive_lock;
    platform::EntryLock spool_lock;
    platform::EntryLock world_lock;
    std::optional<platform::FileIdentity> unpacked_archive;
    std::vector<zip::EntryBytes> shadowed_entries;
};

// One placement per archive at a time: a second one would pack over the
// first one's result and silently drop its blocks.
Result<void> lock_archive(const fs::path& archive, OpenPlan& plan) {
    const fs::path lock_path =
        archive.parent_path() / platform::sibling_name_prefix("", archive.filename().string(), ".korvel_lock");
    platform::FileLockAttempt attempt = platform::try_lock_file(lock_path);
    if (attempt.holder) {
        return make_error("另一个放置正在写入该 .mcworld (进程 " + std::to_string(*attempt.holder) +
                          "): " + archive.string());
    }
    if (!attempt.lock.ok) return forward_error<void>(attempt.lock);
    plan.archive_lock = std::move(attempt.lock.value);
    // Packed archives of placements that were killed before their move.
    platform::remove_leftovers(archive.parent_path(),
                               platform::sibling_name_prefix("", archive.filename().string(), kSiblingTempMark));
    return make_ok();
}

// Naming a few is enough for the user to see which archive this is.
constexpr std::size_t kWorldsNamed = 8;

// Choosing one of several worlds would be a guess, so the archive is refused and they are named.
std::string several_worlds_message(const fs::path& spool, const std::vector<fs::path>& roots) {
    std::string message = ".mcworld 中有多个包含 db 的世界目录，无法确定使用哪一个: ";
    for (std::size_t i = 0; i < std::min(roots.size(), kWorldsNamed); ++i) {
        if (i != 0) message += ", ";
        message += roots[i] == spool ? std::string("(根目录)")
                                     : platform::narrow_path_text(roots[i].lexically_relative(spool)) + "/";
    }
    if (roots.size() > kWorldsNamed) message += " 等共 " + std::to_string(roots.size()) + " 个";
    return message;
}

// A placement rewrites the database it unpacked; another copy of one of its
// files could only go back stale, and a tool that reads the first copy of a
// name would find a world that never was. Such an archive is refused.
Result<void> check_no_shadowed_database_file(const OpenPlan& plan) {
    const fs::path database = (plan.world_path / "db").lexically_relative(plan.spool_directory);
    const std::u8string prefix = database.generic_u8string() + u8"/";
    for (const zip::EntryBytes& entry : plan.shadowed_entries) {
        const std::u8string path(entry.path.begin(), entry.path.end());
        if (path.starts_with(prefix)) {
            return make_error(".mcworld 中数据库文件有多个同名 entry，放置无法决定写回哪一份: " + entry.path);
        }
    }
    return make_ok();
}

Result<void> prepare_spool_directory(const fs::path& temporary_directory, OpenPlan& plan) {
    Result<platform::CreatedEntry> spool = make_spool_directory(temporary_directory);
    if (!spool.ok) return forward_error<void>(spool);
    plan.spool_directory = std::move(spool.value.path);
    plan.spool_lock = std::move(spool.value.lock);
    return make_ok();
}

Result<void> plan_existing_archive(const fs::path& path, const WorldOpenOptions& options, Clock::time_point start,
                                   OpenPlan& plan) {
    if (!is_archive_path(path)) return make_error("世界文件扩展名不是 .mcworld 或 .zip");
    if (!options.allow_temporary_spool) {
        return make_error("capability error: .mcworld 输入需要受控临时目录，但 allow_temporary_spool=false");
    }
    // A link is followed, so the file the user keeps is the one replaced.
    const fs::path archive = options.writable ? fs::canonical(path) : fs::absolute(path);
    if (const int refusal = options.writable ? platform::file_replacement_refusal(archive) : 0; refusal != 0) {
        return make_error("目标 .mcworld 不可写: " + path.string() + ": " + std::strerror(refusal));
    }
    if (options.writable && !plan.archive_lock.held()) {
        if (auto locked = lock_archive(archive, plan); !locked.ok) return locked;
    }
    if (auto spool = prepare_spool_directory(options.temporary_directory, plan); !spool.ok) return spool;
    // Taken before unpacking, so that a save written over the archive at any
    // time after is seen when the placement would replace it.
    if (options.writable) plan.unpacked_archive = platform::identify_file(archive);
    const Result<void> extracted = extract_zip_archive(path, plan.spool_directory, options.temporary_file_limit_bytes,
                                                       options.extracting, &plan.shadowed_entries);
    if (!extracted.ok) return extracted;
    plan.extract_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    const std::vector<fs::path> roots = find_world_roots(plan.spool_directory);
    if (roots.empty()) return make_error(".mcworld 中未找到包含 db 的世界目录");
    if (roots.size() > 1) return make_error(several_worlds_message(plan.spool_directory, roots));
    plan.world_path = roots.front();
    plan.archive_path = archive;
    if (options.writable) return check_no_shadowed_database_file(plan);
    return make_ok();
}

Result<void> plan_new_archive(const fs::path& path, const WorldOpenOptions& options, Clock::time_point start,
                              OpenPlan& plan) {
    if (!options.allow_temporary_spool) {
        return make_error("capability error: .mcworld 输出需要受控临时目录，但 allow_temporary_spool=false");
    }
    const fs::path archive = fs::absolute(path);
    std::error_code error;
    fs::create_directories(archive.parent_path(), error);
    if (error) return make_error("创建 .mcworld 输出目录失败: " + error.message());
    if (options.writable) {
        if (auto locked = lock_archive(archive, plan); !locked.ok) return locked;
        // A placement that ended while this one was starting left an archive to keep.
        if (fs::exists(archive, error)) return plan_existing_archive(path, options, start, plan);
    }
    if (auto spool = prepare_spool_directory(options.temporary_directory, plan); !spool.ok) return spool;
    plan.world_path = plan.spool_directory;
    plan.archive_path = archive;
    plan.new_world = true;
    return make_ok();
}

Result<void> plan_readonly_copy(const fs::path& path, const WorldOpenOptions& options, OpenPlan& plan) {
    if (!options.allow_temporary_spool) {
        return make_error("capability error: 只读目录世界需要受控副本，但 allow_temporary_spool=false");
    }
    if (auto spool = prepare_spool_directory(options.temporary_directory, plan); !spool.ok) return spool;
    const Result<void> copied = copy_readonly_world(path, plan.spool_directory);
    if (!copied.ok) return copied;
    plan.world_path = plan.spool_directory;
    return make_ok();
}

// A folder holding db/ or level.dat is a world; an empty one becomes one. Any
// other folder is the user's for something else and is not turned into a world.
Result<void> check_world_folder(const fs::path& path) {
    std::error_code error;
    if (fs::exists(path / "db", error) || fs::exists(path / "level.dat", error)) return make_ok();
    if (fs::is_empty(path, error) || error) return make_ok();
    return make_error("目标文件夹不为空，也不是世界（没有 db 文件夹或 level.dat）: " + path.string());
}

// One placement per world folder at a time, held for the whole placement: a
// second one would find a world half made, or lose the one it made to the
// first one's failure cleanup. The folder is locked where its links lead; on
// a file system without such locks the placement goes on unguarded.
Result<void> lock_world_folder(const fs::path& path, OpenPlan& plan) {
    std::error_code error;
    const fs::path folder = fs::canonical(path, error);
    if (error) return make_error(fs::filesystem_error("canonical", path, error).what());
    platform::EntryLockAttempt locked = platform::try_lock_entry(folder);
    switch (locked.outcome) {
        case platform::EntryLockOutcome::held_elsewhere:
            return make_error("另一个放置正在写入该世界文件夹: " + path.string());
        case platform::EntryLockOutcome::missing:
            return make_error("世界文件夹在打开时被移走: " + path.string());
        case platform::EntryLockOutcome::taken:
        case platform::EntryLockOutcome::not_lockable:
            break;
    }
    plan.world_lock = std::move(locked.lock);
    return make_ok();
}

// A folder world: made here when missing, locked, checked, and given the
// files of a new world when it has no database.
Result<void> plan_folder_world(const fs::path& path, bool exists, OpenPlan& plan) {
    if (!exists) {
        Result<CreatedWorldFolders> created = create_world_folders(path);
        if (!created.ok) return forward_error<void>(created);
        plan.created_folders = std::move(created.value);
    }
    std::error_code error;
    const bool folder = fs::is_directory(path, error);
    if (folder) {
        if (Result<void> locked = lock_world_folder(path, plan); !locked.ok) {
            // Another placement holds the folder made here: it is that placement's now.
            plan.created_folders.world.clear();
            return locked;
        }
        remove_unfinished_world_files(path);
        if (auto world = check_world_folder(path); !world.ok) return world;
    }
    plan.world_path = path;
    plan.new_world = !fs::exists(path / "db", error);
    // Anything else is left to the world library to refuse.
    if (plan.new_world && folder) {
        Result<std::vector<fs::path>> made = make_new_world_files(path);
        if (!made.ok) return forward_error<void>(made);
        plan.created_folders.entries = std::move(made.value);
    }
    return make_ok();
}

Result<void> plan_open(const fs::path& path, const WorldOpenOptions& options, Clock::time_point start,
                       OpenPlan& plan) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        return make_error(fs::filesystem_error("status", path, error).what());
    }
    if (fs::is_regular_file(status)) return plan_existing_archive(path, options, start, plan);
    if (!fs::exists(status) && is_archive_path(path)) return plan_new_archive(path, options, start, plan);
    if (fs::is_directory(status) && !options.writable) return plan_readonly_copy(path, options, plan);
    return plan_folder_world(path, fs::exists(status), plan);
}

// The world library names the folder it opened; a spool folder is named
// after the world the user gave.
std::string world_open_failure(const fs::path& path, const OpenPlan& plan, const std::string& error) {
    if (plan.spool_directory.empty()) return error;
    return "无法打开世界: " + platform::narrow_path_text(path) + ": " + error;
}

// A quarter of the budget, up to 256 MiB: LevelDB may hold a full buffer and
// the one it is flushing at once. A whole placement that fits one buffer
// reaches the disk as one table, and one that does not is flushed in large
// tables, which keeps LevelDB from compacting the same records again and again.
std::size_t write_buffer_bytes(std::uint64_t soft_memory_budget) {
    constexpr std::uint64_t kMaxWriteBuffer = 256ull * 1024 * 1024;
    return static_cast<std::size_t>(std::min(soft_memory_budget / 4, kMaxWriteBuffer));
}

// A spool folder is packed and removed, so its database skips the work that
// survives crashes; one only read is never packed, nor compacted.
Delvane::DatabaseDurability database_durability(const OpenPlan& plan, const WorldOpenOptions& options) {
    if (plan.spool_directory.empty()) return Delvane::DatabaseDurability::crashSafe;
    return options.writable ? Delvane::DatabaseDurability::disposable : Delvane::DatabaseDurability::readOnly;
}

}  // namespace

Opened BedrockWorldAdapter::open(const fs::path& path, const WorldOpenOptions& options) {
    const auto start = Clock::now();
    OpenPlan plan;
    // Open leaves nothing behind on failure.
    const auto fail = [&plan](std::string message) {
        if (!plan.spool_directory.empty()) platform::remove_quietly(plan.spool_directory);
        plan.created_folders.remove();
        return make_failure<BedrockWorldAdapter>(std::move(message));
    };
    // An empty path would make the current folder the world.
    if (path.empty()) return make_failure<BedrockWorldAdapter>(std::string(kEmptyWorldPath));
    try {
        const Result<void> planned = plan_open(path, options, start, plan);
        if (!planned.ok) return fail(planned.error);
        const auto durability = database_durability(plan, options);
        auto opened =
            Delvane::World::open(plan.world_path, write_buffer_bytes(options.soft_memory_budget), durability);
        if (!opened.ok) return fail(world_open_failure(path, plan, opened.error));
        BedrockWorldAdapter adapter;
        adapter.world_path = plan.world_path;
        adapter.archive_path = plan.archive_path;
        adapter.spool_directory = plan.spool_directory;
        adapter.pack_on_commit = options.writable;
        adapter.temporary_file_limit_bytes = options.temporary_file_limit_bytes;
        adapter.packing = options.packing;
        adapter.extract_ms = plan.extract_ms;
        adapter.new_world = plan.new_world;
        adapter.created_folders = std::move(plan.created_folders);
        adapter.archive_lock = std::move(plan.archive_lock);
        adapter.spool_lock = std::move(plan.spool_lock);
        adapter.world_lock = std::move(plan.world_lock);
        adapter.unpacked_archive = plan.unpacked_archive;
        adapter.shadowed_entries = std::move(plan.shadowed_entries);
        adapter.world.emplace(std::move(opened.value));
        adapter.keep_replaced_records(options);
        return make_value(std::move(adapter));
    } catch (const std::exception& failure) {
        return fail(failure.what());
    }
}

}  // namespace korvel
