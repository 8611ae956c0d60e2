#pragma once
// An exclusive lock held through a small file beside what it guards. The file
// holds the holder's process id, so a refused taker can name the holder; it
// is removed when the lock is released.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/result.hpp"

namespace korvel::platform {

class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Removes the file and lets the lock go; nothing when not held.
    void release() noexcept;

    const std::filesystem::path& path() const { return path_; }

private:
    friend struct FileLockTaker;
    int fd_ = -1;
    std::filesystem::path path_;
};

// Outcome of a try: the lock; or, when another process holds it, `holder`
// set to that process's id (0 when its file names none yet); or an error of
// the file system.
struct FileLockAttempt {
    Result<FileLock> lock;
    std::optional<std::uint32_t> holder;
};

// Takes the lock at once or reports its holder; never waits.
FileLockAttempt try_lock_file(const std::filesystem::path& path);

}  // namespace korvel::platform
