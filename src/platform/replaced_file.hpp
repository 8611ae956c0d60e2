#pragma once
// What a file replaced by moving another over it is judged and kept by: is
// it still the file read earlier, and the owner, group and mode the
// replacement takes over from it.
#include <cstdint>
#include <filesystem>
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
    // The target was not the expected file; it is left as it was.
    target_changed,
    failed,
};

struct GuardedReplace {
    ReplaceOutcome outcome = ReplaceOutcome::failed;
    // The errno of a failure; 0 otherwise.
    int error = 0;
};

// Moves `source` over `target` (data and rename on disk before it returns)
// only while the target is the `expected` file; without an expectation,
// whatever is there is replaced. The check is part of the move: the two are
// exchanged, and a target that then proves not to be the expected file is
// put back, so a file another program moves over the target at any moment
// is never lost. The replaced file is removed; after a refused or failed
// move, what `source` still names is ours (or nothing), for the caller to remove.
GuardedReplace replace_unchanged_file(const std::filesystem::path& source, const std::filesystem::path& target,
                                      const std::optional<FileIdentity>& expected);

// Gives `file` the owner, group and permission bits of `model`. A process
// other than root keeps what it may not set (another user as owner, a group
// it is not in); returns 0 or errno.
int copy_file_owner_and_mode(const std::filesystem::path& model, const std::filesystem::path& file);

}  // namespace korvel::platform
