#pragma once
// Removing what runs of this library that ended without cleaning up (killed,
// interrupted) left behind. Our temporary names carry the process id after a
// fixed prefix. A running owner holds the lock of its entry (entry_lock.hpp),
// which every process sees, whatever its PID namespace; an entry without a
// held lock (its owner ended, or an older version made it) is judged by its
// name: removed once that process no longer runs.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace korvel::platform {

// True while a process of that id exists (also one of another user).
bool process_is_running(std::uint32_t pid);

// Removes the entries of `folder` (files or whole folders) named
// "<prefix><pid>-<digits>-<digits>" with an optional ".<extension>" whose
// lock no one holds, whose pid is not the caller's and no longer runs, and
// that were last changed before this call began. The lock is held while the
// entry is removed. Errors are ignored.
void remove_leftovers(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace korvel::platform
