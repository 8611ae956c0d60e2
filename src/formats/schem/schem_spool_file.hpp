#pragma once
// The temporary block-data files of Schem reads and placements. One name
// pattern and one sweep for both: whichever call next uses a folder removes
// the files that a killed process left there.
#include <filesystem>

#include "platform/exclusive_file.hpp"
#include "platform/result.hpp"

namespace korvel {

// Sweeps `folder` of the Schem spools of ended processes, then creates a new
// private spool file there, locked; the caller owns the file and its lock.
Result<platform::CreatedEntry> create_schem_spool_file(const std::filesystem::path& folder);

}  // namespace korvel
