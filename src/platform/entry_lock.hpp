#pragma once
// An advisory lock (flock) held on a file or folder itself for as long as
// its owner uses it. A process id tells nothing to a process of another PID
// namespace sharing the folder, nor does a time that is set once; such a
// lock is seen from every namespace and ends with its holder, however that
// ends.
#include <filesystem>

namespace korvel::platform {

class EntryLock {
public:
    EntryLock() = default;
    ~EntryLock();
    EntryLock(EntryLock&& other) noexcept;
    EntryLock& operator=(EntryLock&& other) noexcept;
    EntryLock(const EntryLock&) = delete;
    EntryLock& operator=(const EntryLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Lets the lock go; the entry stays.
    void release() noexcept;

private:
    friend struct EntryLockTaker;
    int fd_ = -1;
};

enum class EntryLockOutcome {
    taken,
    // Another holder has it, in this process or any other.
    held_elsewhere,
    // Nothing of that name, or the name went to another entry meanwhile.
    missing,
    // A link, a FIFO, a device, an entry this user may not open, or one on a
    // file system without such locks.
    not_lockable,
};

struct EntryLockAttempt {
    EntryLockOutcome outcome = EntryLockOutcome::missing;
    EntryLock lock;
};

// Takes the lock of the regular file or folder at once or reports why not;
// never follows a link and never waits.
EntryLockAttempt try_lock_entry(const std::filesystem::path& path);

// The path still names the open file: it was neither removed nor replaced.
bool names_open_file(int fd, const std::filesystem::path& path);

}  // namespace korvel::platform
