#pragma once
// What a file replaced by moving another over it is judged and kept by: is
// it still the file read earlier, and the owner, group and mode the
// replacement takes over from it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace korvel::platform {

// The same file with the same content as far as the file system tells:
// device and inode, size, and modification time to the nanosecond.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file the path names (links followed); none when
// nothing is there or it cannot be queried.
std::optional<FileIdentity> identify_file(const std::filesystem::path& path);

enum class ReplaceOutcome {
    replaced,
    // The target was not the expected file; another program's newest file is there.
    target_changed,
    failed,
};

struct GuardedReplace {
    ReplaceOutcome outcome = ReplaceOutcome::failed;
    // The errno of a failure; 0 otherwise.
    int error = 0;
    // A failure left the target's former file at the source's name, where
    // it is not the caller's to remove.
    bool target_file_at_source = false;
};

// Moves `source` over `target` (data and rename on disk before it returns)
// only while the target is the `expected` file; without an expectation,
// only while no file has the target's name. The check is part of the move:
// a new name is taken only if it is still free, and an existing target is
// exchanged with the source and, when it proves not to be the expected
// file, exchanged back, again and again while a save moved over the target
// meanwhile comes back, so that another program's newest file ends at the
// target's name whatever the moment it moves there. The replaced file is
// removed; after a refused or failed move, what `source` still names is
// ours, a save of the other program's that a newer one at the target
// replaced, or nothing, for the caller to remove (unless
// `target_file_at_source`).
GuardedReplace replace_unchanged_file(const std::filesystem::path& source, const std::filesystem::path& target,
                                      const std::optional<FileIdentity>& expected);

// For tests: called once the target's file and the source were exchanged,
// before the file that came back is checked, where another program's save
// lands over ours. Empty by default; set while no replace runs.
void set_after_exchange_hook(std::function<void()> hook);

// Gives `file` the owner, group and permission bits of `model`. A process
// other than root keeps what it may not set (another user as owner, a group
// it is not in); returns 0 or errno.
int copy_file_owner_and_mode(const std::filesystem::path& model, const std::filesystem::path& file);

}  // namespace korvel::platform
