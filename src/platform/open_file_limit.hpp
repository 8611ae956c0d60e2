#pragma once
// How many more files this process may hold open at once. Writers that keep
// many temporary files open together (one per chunk row) size their work by it.
#include <cstdint>

namespace korvel::platform {

// Raises the process's soft limit of open files as far as the hard limit
// allows, then returns how many further files may be opened now (the limit
// minus the files already open). 0 when the limit cannot be learnt.
std::uint64_t open_file_headroom();

}  // namespace korvel::platform
