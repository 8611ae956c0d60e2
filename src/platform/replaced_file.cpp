#include "platform/replaced_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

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

GuardedReplace target_file_left_at_source(int code) { return {ReplaceOutcome::failed, code, true}; }

std::function<void()>& after_exchange_hook() {
    static std::function<void()> hook;
    return hook;
}

// Kernels before 3.15 and some file systems (network, FUSE) cannot exchange
// two names, nor take one only while it is free.
bool rename_flag_unsupported(int code) { return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP; }

int rename_with(const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0 ? 0 : errno;
}

int exchange_names(const std::filesystem::path& first, const std::filesystem::path& second) {
    return rename_with(first, second, RENAME_EXCHANGE);
}

// Where names cannot be exchanged, the check and the move stay two steps, as
// nothing else is at hand: a file moved over the target between them is replaced.
GuardedReplace check_then_move(const std::filesystem::path& source, const std::filesystem::path& target,
                               const FileIdentity& expected) {
    if (identify_file(target) != expected) return kTargetChanged;
    return outcome_of(::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno);
}

// Where a file system has neither that rename nor hard links (FAT), the
// check and the move stay two steps, as nothing else is at hand.
GuardedReplace check_free_then_move(const std::filesystem::path& source, const std::filesystem::path& target) {
    struct stat status {};
    if (::lstat(target.c_str(), &status) == 0) return kTargetChanged;
    return outcome_of(::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno);
}

// A hard link takes a name only while it is free, as that rename would.
GuardedReplace link_into_free_name(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (::link(source.c_str(), target.c_str()) != 0) {
        if (errno == EEXIST) return kTargetChanged;
        if (errno == EPERM || errno == EOPNOTSUPP) return check_free_then_move(source, target);
        return outcome_of(errno);
    }
    remove_quietly(source);
    return outcome_of(0);
}

// Takes the target's name only while no file has it.
GuardedReplace move_to_free_name(const std::filesystem::path& source, const std::filesystem::path& target) {
    const int code = rename_with(source, target, RENAME_NOREPLACE);
    if (code == EEXIST) return kTargetChanged;
    const GuardedReplace moved = rename_flag_unsupported(code) ? link_into_free_name(source, target) : outcome_of(code);
    if (moved.outcome == ReplaceOutcome::replaced) sync_parent_directory(target);
    return moved;
}

// The target's file, which our exchange took, goes back by exchanging
// again, never by a move over the target: a save moved over the target
// since (over ours) then comes back to the source's name, newer than what
// went in, and goes in in its turn. It ends when what comes back is what
// the target held since the last exchange: ours, or a save the one now
// there replaced, as the other program's own move would have.
GuardedReplace put_back(const std::filesystem::path& source, const std::filesystem::path& target,
                        const std::optional<FileIdentity>& ours) {
    std::optional<FileIdentity> at_target = ours;
    for (;;) {
        const std::optional<FileIdentity> going_in = identify_file(source);
        const int code = exchange_names(source, target);
        if (code == ENOENT) {
            // The target's name was removed since: the file goes back only while it stays free.
            const GuardedReplace moved = move_to_free_name(source, target);
            return moved.outcome == ReplaceOutcome::failed ? target_file_left_at_source(moved.error) : kTargetChanged;
        }
        if (code != 0) return target_file_left_at_source(code);
        if (identify_file(source) == at_target) return kTargetChanged;
        at_target = going_in;
    }
}

}  // namespace

GuardedReplace replace_unchanged_file(const std::filesystem::path& source, const std::filesystem::path& target,
                                      const std::optional<FileIdentity>& expected) {
    if (const int synced = sync_file(source); synced != 0) return outcome_of(synced);
    if (!expected) return move_to_free_name(source, target);
    const std::optional<FileIdentity> ours = identify_file(source);
    if (const int code = exchange_names(source, target); code != 0) {
        // Our own file is there, so a missing name is the target's: it was moved away or removed.
        if (code == ENOENT) return kTargetChanged;
        if (!rename_flag_unsupported(code)) return outcome_of(code);
        const GuardedReplace moved = check_then_move(source, target, *expected);
        if (moved.outcome == ReplaceOutcome::replaced) sync_parent_directory(target);
        return moved;
    }
    if (after_exchange_hook()) after_exchange_hook()();
    // The source's name now holds what the target held.
    if (identify_file(source) != expected) return put_back(source, target, ours);
    sync_parent_directory(target);
    remove_quietly(source);
    return outcome_of(0);
}

void set_after_exchange_hook(std::function<void()> hook) { after_exchange_hook() = std::move(hook); }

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
