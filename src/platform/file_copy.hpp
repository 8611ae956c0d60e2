#pragma once
// Copying a file's bytes with the system's own reason for a copy that stops:
// a full disk or a file-size limit is told as such, never as an I/O error.
#include <filesystem>

#include "platform/result.hpp"

namespace korvel::platform {

// How a copy between two descriptors ended: error 0, or the errno of the
// first call that failed and whether it was a read of the source.
struct CopyFailure {
    int error = 0;
    bool reading = false;
};

// Copies what is left of `source` into `target` until the source ends.
CopyFailure copy_descriptor(int source, int target);

// Copies `source` into `target`, which must not exist yet. The copy has the
// source's permission bits and also its owner's write: it is its maker's to
// write (a world copied from read-only media is one LevelDB must lock). A
// failure is "PATH: reason", PATH the file whose call failed, and removes
// the part of the target written.
Result<void> copy_to_new_file(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace korvel::platform
