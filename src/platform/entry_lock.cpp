/*
 * Takes a flock on an entry through a descriptor of its own and ties the lock's life to that
 * descriptor. An attempt opens the entry, checks its kind, locks it and then checks that the path
 * still names it; only then does the descriptor pass to an EntryLock, and each earlier exit closes
 * it.
 */
#include "platform/entry_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace korvel::platform {

struct EntryLockTaker {
    static EntryLock made(int fd) {
        EntryLock lock;
        lock.fd_ = fd;
        return lock;
    }
};

namespace {

EntryLockAttempt refused(EntryLockOutcome outcome, int fd) {
    if (fd >= 0) ::close(fd);
    EntryLockAttempt attempt;
    attempt.outcome = outcome;
    return attempt;
}

}  // namespace

EntryLock::~EntryLock() { release(); }

// The source is left at -1, so its destructor does not close the descriptor now owned here.
EntryLock::EntryLock(EntryLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

EntryLock& EntryLock::operator=(EntryLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is let go first, or its descriptor would leak.
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void EntryLock::release() noexcept {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

bool names_open_file(int fd, const std::filesystem::path& path) {
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
    // An inode number is unique only within its device, so both must match.
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

EntryLockAttempt try_lock_entry(const std::filesystem::path& path) {
    // Read-only and non-blocking: a FIFO planted under the name must not hold the call.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return refused(errno == ENOENT ? EntryLockOutcome::missing : EntryLockOutcome::not_lockable, -1);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))) {
        return refused(EntryLockOutcome::not_lockable, fd);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The outcome is chosen from errno before refused() runs, whose close could overwrite it.
        return refused(errno == EWOULDBLOCK ? EntryLockOutcome::held_elsewhere : EntryLockOutcome::not_lockable, fd);
    }
    // Locked after the entry was removed (its remover held the lock until then): a new one may bear the name.
    if (!names_open_file(fd, path)) return refused(EntryLockOutcome::missing, fd);
    EntryLockAttempt attempt;
    attempt.outcome = EntryLockOutcome::taken;
    attempt.lock = EntryLockTaker::made(fd);
    return attempt;
}

}  // namespace korvel::platform
