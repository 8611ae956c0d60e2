#include "platform/exclusive_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/leftovers.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace korvel::platform {
namespace {

constexpr mode_t kOwnerOnlyFile = 0600;
// Names carry a process-wide counter: only a name someone planted, or one a
// sweep took between its making and its locking, is passed over, and a few
// fresh names get past that.
constexpr int kNameAttempts = 100;

Result<CreatedEntry> creation_failure(const std::filesystem::path& path, int code) {
    return make_failure<CreatedEntry>("cannot create " + narrow_path_text(path) + ": " + std::strerror(code));
}

// Makes one entry of the name; true when it was made, false when the name is taken.
using MakeEntry = bool (*)(const std::filesystem::path& path, int& code);

bool make_file(const std::filesystem::path& path, int& code) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnlyFile);
    if (fd < 0) {
        code = errno;
        return false;
    }
    ::close(fd);
    return true;
}

bool make_folder(const std::filesystem::path& path, int& code) {
    if (::mkdir(path.c_str(), kOwnerOnlyFolder) != 0) {
        code = errno;
        return false;
    }
    // The creation mask may have taken the owner's own rights.
    ::chmod(path.c_str(), kOwnerOnlyFolder);
    return true;
}

// Makes and locks a fresh name. A sweep of another namespace may see the
// entry between the two steps, unlocked and named by a process it cannot
// see; it locks the entry to remove it, so a lock not taken, or taken on an
// entry already gone, passes the name over.
Result<CreatedEntry> create_locked(const std::filesystem::path& folder, const std::string& prefix,
                                   const std::string& suffix, MakeEntry make) {
    for (int attempt = 1;; ++attempt) {
        std::filesystem::path path = folder / (unique_name(prefix) + suffix);
        int code = 0;
        if (!make(path, code)) {
            if (code != EEXIST || attempt == kNameAttempts) return creation_failure(path, code);
            continue;
        }
        EntryLockAttempt locked = try_lock_entry(path);
        // A file system without such locks leaves the entry to be judged by its name alone.
        if (locked.outcome == EntryLockOutcome::taken || locked.outcome == EntryLockOutcome::not_lockable) {
            return make_value(CreatedEntry{std::move(path), std::move(locked.lock)});
        }
        if (attempt == kNameAttempts) return creation_failure(path, EEXIST);
    }
}

}  // namespace

Result<CreatedEntry> create_exclusive_file(const std::filesystem::path& folder, const std::string& prefix,
                                           const std::string& suffix, LeftoverSweep sweep) {
    if (sweep == LeftoverSweep::before_creating) remove_leftovers(folder, prefix);
    return create_locked(folder, prefix, suffix, make_file);
}

Result<CreatedEntry> create_exclusive_folder(const std::filesystem::path& folder, const std::string& prefix) {
    // Every owner of such a folder keeps it locked for as long as it is used.
    remove_leftovers(folder, prefix, LeftoverOwners::lock_their_entries);
    return create_locked(folder, prefix, "", make_folder);
}

}  // namespace korvel::platform
