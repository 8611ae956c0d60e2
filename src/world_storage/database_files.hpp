#pragma once
// Which files of a closed world database the database itself still refers
// to. A compaction cut short by closing leaves a table file (often without
// its footer) that no manifest names; the database would delete it on its
// next open, and an archive must not carry it. A table the database moved to
// another level without rewriting it keeps its number and stays the
// database's: the manifest's edits are applied in order, as the database
// applies them when it opens.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "world_storage/outcome.hpp"

namespace Delvane {

// A table file of the current version, with the size the manifest records.
struct DatabaseTable {
    std::uint64_t number = 0;
    std::uint64_t bytes = 0;
};

// What the manifest named by CURRENT keeps: its tables by number, and the
// logs from `logNumber` on together with `previousLogNumber`.
struct DatabaseVersion {
    std::filesystem::path manifest;
    std::vector<DatabaseTable> tables;
    std::uint64_t logNumber = 0;
    std::uint64_t previousLogNumber = 0;
};

// Fails, so that nothing is judged, when the manifest cannot be read whole.
Outcome<DatabaseVersion> currentDatabaseVersion(const std::filesystem::path& dbFolder);

// The names a table file of the number may have: LevelDB's ".ldb" and its older ".sst".
std::vector<std::string> tableFileNames(std::uint64_t number);

// The numbered table, log, manifest and temporary files of the database
// folder that the current version does not keep; files that are not the
// database's are never among them. Fails, so that nothing is removed, when the
// version cannot be read or names a table the folder lacks.
Outcome<std::vector<std::filesystem::path>> unreferencedDatabaseFiles(const std::filesystem::path& dbFolder);

}  // namespace Delvane
