#pragma once
// The temporary block-data files of Schem reads and placements. One name
// pattern and one sweep for both: whichever call next uses a folder removes
// the files that a killed process left there.
#include <filesystem>

#include "platform/result.hpp"

namespace korvel {

// Sweeps `folder` of the Schem spools of ended processes, then creates a new
// private spool file there and returns its path; the caller owns the file.
Result<std::filesystem::path> create_schem_spool_file(const std::filesystem::path& folder);

}  // namespace korvel
