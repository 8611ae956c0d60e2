#pragma once
// What a world's db folder holds before the database is opened over it. A
// database is created only where none exists: opened as new, a database
// whose CURRENT is missing would lose every table to LevelDB's cleanup.
#include <filesystem>
#include "world_storage/outcome.hpp"

namespace Delvane::detail {

enum class DatabaseFolderContent { none, database };

// `none` for a missing folder, one that is no folder (creating it then
// fails), or one holding at most the lock and info log LevelDB writes before
// it creates a database. Fails, naming the file, when an entry is neither a
// regular file nor a folder (opening a FIFO or device would wait on it), or
// when a database has no CURRENT or one that names no manifest of the folder.
Outcome<DatabaseFolderContent> inspectDatabaseFolder(const std::filesystem::path& dbFolder);

// The manifest CURRENT names, checked to be a regular file of the folder.
Outcome<std::filesystem::path> currentManifest(const std::filesystem::path& dbFolder);

}  // namespace Delvane::detail
