#pragma once
// The last look before a packed archive replaces the user's: the files the
// world's database opens with (CURRENT, its manifest and every table the
// current version names, at the size the manifest records) are all in it.
// An archive without one would no longer open, and the user's would be lost.
#include <filesystem>

#include "platform/result.hpp"

namespace korvel {

// `packed_folder` is the folder that was packed, `world_folder` the world in
// it (the same folder or one below); its database is closed.
Result<void> check_packed_tables(const std::filesystem::path& packed_folder, const std::filesystem::path& world_folder,
                                 const std::filesystem::path& archive);

}  // namespace korvel
