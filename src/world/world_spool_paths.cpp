// Names and contents of the adapter's spool folders and temporary archives.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_copy.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "world/bedrock_world_adapter.hpp"

namespace korvel {

namespace fs = std::filesystem;

fs::path spool_root(const fs::path& temporary_directory) {
    const fs::path base = platform::temp_directory_or_system(temporary_directory);
    const fs::path shared = base / "KorvelNative";
    // A root owned by one user cannot serve another, so the name takes the effective user id: for
    // id 1000 it is KorvelNative-1000.
    if (platform::belongs_to_other_user(shared)) return base / ("KorvelNative-" + std::to_string(::geteuid()));
    return shared;
}

// The root is made private and refused when something planted a symbolic
// link there, since /tmp is shared.
Result<platform::CreatedEntry> make_spool_directory(const fs::path& temporary_directory) {
    const fs::path root = spool_root(temporary_directory);
    const Result<void> parent = platform::ensure_private_directory(root);
    if (!parent.ok) return forward_error<platform::CreatedEntry>(parent);
    // spool_root tests the owner of the shared name only, not of the one carrying the user id, so
    // ownership is tested on whichever root was chosen.
    if (platform::belongs_to_other_user(root)) {
        return make_failure<platform::CreatedEntry>("temporary folder belongs to another user: " + root.string());
    }
    return platform::create_exclusive_folder(root, "");
}

// Names a path in the target's own folder, so that a later rename onto the target need not cross
// file systems.
fs::path make_sibling_temp_path(const fs::path& target) {
    return target.parent_path() /
           platform::unique_name(platform::sibling_name_prefix("", target.filename().string(), kSiblingTempMark));
}

std::vector<fs::path> find_world_roots(const fs::path& folder) {
    std::vector<fs::path> roots;
    // The folder itself counts with a db directory alone; nested worlds also need a level.dat
    // beside theirs, which keeps an unrelated db directory from counting.
    if (fs::is_directory(folder / "db")) roots.push_back(folder);
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const fs::directory_entry& entry = *it;
        if (entry.path().filename() != "db" || !fs::is_directory(entry.path())) continue;
        const fs::path parent = entry.path().parent_path();
        // The folder was already judged above, so it is skipped here and cannot be listed twice.
        if (parent != folder && fs::is_regular_file(parent / "level.dat")) roots.push_back(parent);
    }
    // Directory iteration has no defined order; sorting gives the same result for the same tree.
    std::sort(roots.begin(), roots.end());
    return roots;
}

namespace {
Result<void> copy_failure(std::string_view reason) {
    return make_error("复制只读世界目录失败: " + std::string(reason));
}
}  // namespace

// The copy is the library's own: its files take the owner's write, which
// LevelDB's lock needs, whatever the source's modes (read-only media).
Result<void> copy_readonly_world(const fs::path& source, const fs::path& destination) {
    // The std::filesystem calls here throw on failure, and the catch below turns that into an
    // error result. Whatever was copied before a failure stays in the destination.
    try {
        fs::create_directories(destination);
        const fs::path source_root = fs::weakly_canonical(source);
        const fs::path destination_root = fs::weakly_canonical(destination);
        for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
            const fs::directory_entry& entry = *it;
            // Must come before the path is resolved: weakly_canonical follows links, so a link out
            // of the world would give a relative path that climbs out of the destination.
            if (entry.is_symlink()) {
                return make_error("只读世界目录不允许符号链接: " + platform::narrow_path_text(entry.path()));
            }
            // With source root /w, the entry /w/db/CURRENT lands at db/CURRENT under the
            // destination.
            const fs::path target =
                destination_root / fs::weakly_canonical(entry.path()).lexically_relative(source_root);
            if (entry.is_directory()) {
                fs::create_directories(target);
            } else if (entry.is_regular_file()) {
                fs::create_directories(target.parent_path());
                if (const Result<void> copied = platform::copy_to_new_file(entry.path(), target); !copied.ok) {
                    return copy_failure(copied.error);
                }
            } else {
                // A FIFO or device would be skipped, and the copy opened as a different world.
                return make_error("只读世界目录不允许非普通文件: " + platform::narrow_path_text(entry.path()));
            }
        }
        return make_ok();
    } catch (const std::exception& failure) {
        return copy_failure(failure.what());
    }
}

}  // namespace korvel
