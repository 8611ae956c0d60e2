#include "platform/replaced_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.hpp"

namespace korvel::platform {

namespace {

constexpr mode_t kModeBits = 07777;
constexpr uid_t kUnchangedOwner = static_cast<uid_t>(-1);

// Only root may hand a file to another user; anyone else still gives it the
// group where it may.
int copy_owner(int fd, const struct stat& model) {
    if (::fchown(fd, model.st_uid, model.st_gid) == 0) return 0;
    if (errno != EPERM || ::geteuid() == 0) return errno;
    if (::fchown(fd, kUnchangedOwner, model.st_gid) == 0 || errno == EPERM) return 0;
    return errno;
}

GuardedReplace outcome_of(int code) {
    return code == 0 ? GuardedReplace{ReplaceOutcome::replaced, 0} : GuardedReplace{ReplaceOutcome::failed, code};
}

constexpr GuardedReplace kTargetChanged{ReplaceOutcome::target_changed, 0};

// Kernels before 3.15 and some file systems (network, FUSE) cannot exchange two names.
bool exchange_unsupported(int code) { return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP; }

int exchange_names(const std::filesystem::path& first, const std::filesystem::path& second) {
    return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

// Where names cannot be exchanged, the check and the move stay two steps, as
// nothing else is at hand: a file moved over the target between them is replaced.
GuardedReplace check_then_move(const std::filesystem::path& source, const std::filesystem::path& target,
                               const FileIdentity& expected) {
    if (identify_file(target) != expected) return kTargetChanged;
    return outcome_of(::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno);
}

}  // namespace

GuardedReplace replace_unchanged_file(const std::filesystem::path& source, const std::filesystem::path& target,
                                      const std::optional<FileIdentity>& expected) {
    if (!expected) return outcome_of(replace_file_by_move(source, target));
    if (const int synced = sync_file(source); synced != 0) return outcome_of(synced);
    if (const int code = exchange_names(source, target); code != 0) {
        // Our own file is there, so a missing name is the target's: it was moved away or removed.
        if (code == ENOENT) return kTargetChanged;
        if (!exchange_unsupported(code)) return outcome_of(code);
        const GuardedReplace moved = check_then_move(source, target, *expected);
        if (moved.outcome == ReplaceOutcome::replaced) sync_parent_directory(target);
        return moved;
    }
    // The source's name now holds what the target held.
    if (identify_file(source) != expected) {
        // Put back over ours, which leaves nothing of another program's at our name.
        return ::rename(source.c_str(), target.c_str()) == 0 ? kTargetChanged : outcome_of(errno);
    }
    sync_parent_directory(target);
    remove_quietly(source);
    return outcome_of(0);
}

std::optional<FileIdentity> identify_file(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                        static_cast<std::uint64_t>(status.st_size), static_cast<std::int64_t>(status.st_mtim.tv_sec),
                        static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

int copy_file_owner_and_mode(const std::filesystem::path& model, const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(model.c_str(), &status) != 0) return errno;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    // The owner first: a change of owner clears the set-id bits the mode then restores.
    int rc = copy_owner(fd, status);
    if (rc == 0 && ::fchmod(fd, status.st_mode & kModeBits) != 0) rc = errno;
    ::close(fd);
    return rc;
}

}  // namespace korvel::platform
