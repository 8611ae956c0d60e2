#pragma once
// The names LevelDB gives the files of a database folder, read as LevelDB
// reads them: "CURRENT", "LOCK", "LOG", "LOG.old", "MANIFEST-" and a
// number, and a number followed by ".log", ".ldb", ".sst" or ".dbtmp".
// Every other file of the folder is no file of the database ("MANIFEST-old",
// "MANIFEST-000006.bak", "000006.ldb.bak" a user put there) and stays as it is.
#include <cstdint>
#include <optional>
#include <string_view>

namespace Delvane {

enum class DatabaseFileKind { current, lock, infoLog, manifest, log, table, temporary };

struct DatabaseFileName {
    DatabaseFileKind kind = DatabaseFileKind::current;
    // The number of a manifest, log, table or temporary file; 0 for the others.
    std::uint64_t number = 0;
};

// The database file the name is; none for a name that is not one.
std::optional<DatabaseFileName> parseDatabaseFileName(std::string_view name);

}  // namespace Delvane
