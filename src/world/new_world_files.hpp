#pragma once
// A new folder world's files appear only whole. The world library makes
// db/, level.dat and levelname.txt in a private folder inside the world
// folder, and they are moved up, the database last. A run killed on the way
// leaves that folder, which the next placement into the world folder sweeps,
// and at most level.dat and levelname.txt, which it completes with a
// database: never a database without CURRENT, nor one without level.dat,
// which every later placement would refuse.
#include <filesystem>
#include <vector>

#include "platform/result.hpp"

namespace korvel {

// Removes what ended runs left in the world folder while making its files.
// The caller holds the folder's lock, so no run making them now is touched.
void remove_unfinished_world_files(const std::filesystem::path& world_folder);

// Makes the files of a new world that `world_folder` (a folder without db/)
// lacks and moves them in; what it holds already stays. The entries moved in.
Result<std::vector<std::filesystem::path>> make_new_world_files(const std::filesystem::path& world_folder);

}  // namespace korvel
