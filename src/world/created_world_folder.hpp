#pragma once
// What a placement makes for a folder world where nothing was. The
// world folder itself is made exclusively, so that of two placements
// creating one world only one makes it; the missing folders above it are
// made as they come (another placement may make the same ones). A failed
// placement removes what it made and only that: the world folder while it
// holds the folder's lock, so no other placement got in, and the folders
// above only when they are empty, since another world may lie beside. In a
// folder that was there, it removes the world's files it moved in, so the
// folder is left as it was found.
#include <filesystem>
#include <vector>

#include "platform/result.hpp"

namespace korvel {

struct CreatedWorldFolders {
    // Empty when another process made the world folder first.
    std::filesystem::path world;
    // The folders above it this process made, innermost first.
    std::vector<std::filesystem::path> parents;
    // The new world's files moved into the world folder (new_world_files.hpp).
    std::vector<std::filesystem::path> entries;

    // Removes the entries moved in, the world folder with all inside, then
    // each parent left empty; errors are ignored. Forgets them.
    void remove() noexcept;
    // What this process made stays (the placement succeeded).
    void keep() noexcept;
};

// Makes the missing folders of `world_folder`, the world folder last. That
// another process made it meanwhile is no failure: `world` stays empty.
Result<CreatedWorldFolders> create_world_folders(const std::filesystem::path& world_folder);

}  // namespace korvel
