#include "world/created_world_folder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace korvel {

namespace fs = std::filesystem;

namespace {

// Folders get what the creation mask leaves of every right, as a user's own folders do.
constexpr mode_t kFolderMode = 0777;

// The folders of the path that do not exist yet, outermost first.
std::vector<fs::path> missing_folders(const fs::path& absolute) {
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path folder = absolute; folder.has_relative_path(); folder = folder.parent_path()) {
        // Not found is the one answer that lets the walk go on.
        if (fs::symlink_status(folder, error).type() != fs::file_type::not_found) break;
        missing.push_back(folder);
    }
    std::reverse(missing.begin(), missing.end());
    return missing;
}

}  // namespace

void CreatedWorldFolders::remove() noexcept {
    for (const fs::path& entry : entries) platform::remove_quietly(entry);
    entries.clear();
    platform::remove_quietly(world);
    world.clear();
    for (const fs::path& parent : parents) {
        std::error_code ignored;
        // Removes an empty folder only.
        fs::remove(parent, ignored);
    }
    parents.clear();
}

void CreatedWorldFolders::keep() noexcept {
    entries.clear();
    world.clear();
    parents.clear();
}

Result<CreatedWorldFolders> create_world_folders(const fs::path& world_folder) {
    std::error_code error;
    fs::path absolute = fs::absolute(world_folder, error).lexically_normal();
    if (error) return make_failure<CreatedWorldFolders>("创建世界文件夹失败: " + error.message());
    if (!absolute.has_filename()) absolute = absolute.parent_path();
    CreatedWorldFolders created;
    for (const fs::path& folder : missing_folders(absolute)) {
        if (::mkdir(folder.c_str(), kFolderMode) == 0) {
            if (folder == absolute) {
                created.world = folder;
            } else {
                created.parents.insert(created.parents.begin(), folder);
            }
        } else if (errno != EEXIST) {
            const int code = errno;
            created.remove();
            return make_failure<CreatedWorldFolders>("创建世界文件夹失败: " + platform::narrow_path_text(folder) +
                                                     ": " + std::strerror(code));
        }
    }
    return make_value(std::move(created));
}

}  // namespace korvel
