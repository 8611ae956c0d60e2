#include "world/new_world_files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/exclusive_file.hpp"
#include "platform/files.hpp"
#include "platform/leftovers.hpp"
#include "platform/paths.hpp"
#include "world_storage/world.hpp"

namespace korvel {

namespace fs = std::filesystem;

namespace {

// The private folder the files are made in, inside the world folder.
constexpr const char* kUnfinishedPrefix = ".korvel_new-";
// What a new world consists of, in the order it is moved in. level.dat first:
// a folder holding it is a world, so a run killed after any move leaves one
// the next placement completes (levelname.txt alone would make the folder a
// stranger's). The database last, so a world is never found with a database
// and no level.dat.
constexpr const char* kWorldEntries[] = {"level.dat", "levelname.txt", "db"};

std::string creation_failure(const fs::path& world_folder, const std::string& detail) {
    return "创建世界失败: " + platform::narrow_path_text(world_folder) + ": " + detail;
}

// Makes the world in the folder given and closes it again.
Result<void> make_world_in(const fs::path& folder, const fs::path& world_folder) {
    Delvane::Outcome<Delvane::World> world = Delvane::World::open(folder);
    if (!world.ok) return make_error(creation_failure(world_folder, world.error));
    const Delvane::Outcome<void> closed = world.value.close();
    if (!closed.ok) return make_error(creation_failure(world_folder, closed.error));
    return make_ok();
}

// Moves the made entries the world folder lacks into it; on failure moves
// nothing further and answers the system's text.
Result<std::vector<fs::path>> move_entries_in(const fs::path& made, const fs::path& world_folder) {
    std::vector<fs::path> moved;
    for (const char* name : kWorldEntries) {
        const fs::path target = world_folder / name;
        std::error_code error;
        // The user's own level.dat or levelname.txt stays.
        if (fs::exists(fs::symlink_status(target, error))) continue;
        if (std::rename((made / name).c_str(), target.c_str()) != 0) {
            const int code = errno;
            for (const fs::path& entry : moved) platform::remove_quietly(entry);
            return make_failure<std::vector<fs::path>>(
                creation_failure(world_folder, std::string(name) + ": " + std::strerror(code)));
        }
        moved.push_back(target);
    }
    return make_value(std::move(moved));
}

}  // namespace

void remove_unfinished_world_files(const fs::path& world_folder) {
    platform::remove_leftovers(world_folder, kUnfinishedPrefix);
}

Result<std::vector<fs::path>> make_new_world_files(const fs::path& world_folder) {
    Result<platform::CreatedEntry> made = platform::create_exclusive_folder(world_folder, kUnfinishedPrefix);
    if (!made.ok) return make_failure<std::vector<fs::path>>(creation_failure(world_folder, made.error));
    const fs::path folder = made.value.path;
    const Result<void> world = make_world_in(folder, world_folder);
    Result<std::vector<fs::path>> moved =
        world.ok ? move_entries_in(folder, world_folder) : forward_error<std::vector<fs::path>>(world);
    // What the world folder held already was made here for nothing.
    platform::remove_quietly(folder);
    return moved;
}

}  // namespace korvel
