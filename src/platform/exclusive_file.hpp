#pragma once
// Creating our temporary files and folders. Each first removes, from the
// folder it uses, what ended runs left under the same prefix (see
// leftovers.hpp), then takes a name that must not exist yet, so a name planted
// by someone else (a link into another folder) is never followed. The new
// entry comes locked (entry_lock.hpp): while its owner keeps the lock, no
// sweep of any process removes it.
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/entry_lock.hpp"
#include "platform/result.hpp"

namespace korvel::platform {

// The mode of the private folders we make: the owner's alone.
inline constexpr mode_t kOwnerOnlyFolder = 0700;

// A call that makes many files under one prefix sweeps the folder before its
// first only: a sweep per file would list the folder once for every file.
enum class LeftoverSweep { before_creating, done_by_caller };

// A temporary file or folder this process made, with the lock that keeps
// the sweeps of other runs off it. The caller owns both.
struct CreatedEntry {
    std::filesystem::path path;
    EntryLock lock;
};

// Creates "<folder>/<unique_name(prefix)><suffix>" as a new empty file only
// this user may read and write.
Result<CreatedEntry> create_exclusive_file(const std::filesystem::path& folder, const std::string& prefix,
                                           const std::string& suffix,
                                           LeftoverSweep sweep = LeftoverSweep::before_creating);

// Creates "<folder>/<unique_name(prefix)>" as a new folder only this user may enter.
Result<CreatedEntry> create_exclusive_folder(const std::filesystem::path& folder, const std::string& prefix);

}  // namespace korvel::platform
