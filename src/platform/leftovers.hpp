#pragma once
// Removing what runs of this library that ended without cleaning up (killed,
// interrupted) left behind. Our temporary names carry the process id after a
// fixed prefix. Where every owner holds the lock of its entry while it uses
// it (entry_lock.hpp), the lock decides, as every process sees it whatever its
// PID namespace: a process id read across namespaces may name a live process
// that is not the owner (a container's first process is 1 in every one of
// them). An entry that cannot be locked, or one of a prefix whose owners do
// not lock, is judged by its name: removed once that process no longer runs.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace korvel::platform {

// True while a process of that id exists (also one of another user).
bool process_is_running(std::uint32_t pid);

enum class LeftoverOwners {
    // Every owner keeps its entry locked from its making to its removal
    // (exclusive_file.hpp): spool folders, the lists of replaced records.
    lock_their_entries,
    // Some owners hold no lock (spool files kept open by the hundred, outputs
    // written beside their targets).
    known_by_name,
};

// Removes the entries of `folder` (files or whole folders) named
// "<prefix><pid>-<digits>-<digits>" with an optional ".<extension>" whose
// lock no one holds and that were last changed before this call began, when
// either their owners lock their entries and this one's lock was taken, or
// the pid is not the caller's and no longer runs. The lock is held while the
// entry is removed. An empty folder is the working folder. Errors are ignored.
void remove_leftovers(const std::filesystem::path& folder, std::string_view prefix,
                      LeftoverOwners owners = LeftoverOwners::known_by_name);

}  // namespace korvel::platform
