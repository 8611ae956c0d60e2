#pragma once
// Creating a temporary file under a name that must not exist yet, so a name
// planted by someone else (a link into another folder) is never followed.
#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace korvel::platform {

// Creates "<folder>/<unique_name(prefix)><suffix>" as a new empty file only
// this user may read and write, and returns its path; the caller owns it.
Result<std::filesystem::path> create_exclusive_file(const std::filesystem::path& folder, const std::string& prefix,
                                                    const std::string& suffix);

}  // namespace korvel::platform
