#pragma once
// Which files of a closed world database the database itself still refers
// to. A compaction cut short by closing leaves a table file (often without
// its footer) that no manifest names; the database would delete it on its
// next open, and an archive must not carry it.
#include <filesystem>
#include <vector>

#include "world_storage/outcome.hpp"

namespace Delvane {

// The numbered table, log and manifest files of the database folder that the
// manifest named by CURRENT does not keep.
Outcome<std::vector<std::filesystem::path>> unreferencedDatabaseFiles(const std::filesystem::path& dbFolder);

}  // namespace Delvane
