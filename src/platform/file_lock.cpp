/*
 * Takes and releases an exclusive lock by combining flock on a small file with that file's
 * presence under its name. try_lock_file opens or creates the file, locks it without waiting,
 * checks that the path still names what was locked and writes the process id into it. The
 * resulting FileLock owns the descriptor and the path, and its release unlinks the file before it
 * closes the descriptor.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/entry_lock.hpp"
#include "platform/process.hpp"

namespace korvel::platform {

struct FileLockTaker {
    static FileLock made(int fd, std::filesystem::path path) {
        FileLock lock;
        lock.fd_ = fd;
        lock.path_ = std::move(path);
        return lock;
    }
};

namespace {

constexpr int kAttempts = 8;

std::string system_error_text(const std::filesystem::path& path, int code) {
    return "锁文件 " + path.string() + " 失败: " + std::strerror(code);
}

// The process id the holder wrote, 0 when unreadable.
std::uint32_t holder_of(int fd) {
    // One byte less than the buffer is read, so the text ends in a zero for strtoul, which stops
    // at the newline: "4711\n" gives 4711.
    char text[16] = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return 0;
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
}

bool write_holder(int fd) {
    const std::string text = std::to_string(process_id()) + "\n";
    return ftruncate(fd, 0) == 0 && pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

}  // namespace

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

// The file is unlinked while the lock is still held. Were it closed first, another process could
// lock the same file in between, and the unlink would then take the name away from its lock.
void FileLock::release() noexcept {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

FileLockAttempt try_lock_file(const std::filesystem::path& path) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return {make_failure<FileLock>(system_error_text(path, errno)), std::nullopt};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Kept before pread or close can change errno.
            const int code = errno;
            const std::uint32_t holder = code == EWOULDBLOCK ? holder_of(fd) : 0;
            ::close(fd);
            if (code == EWOULDBLOCK) return {make_failure<FileLock>("locked"), holder};
            return {make_failure<FileLock>(system_error_text(path, code)), std::nullopt};
        }
        // A released lock removes its file; a taker that locked a file already
        // unlinked must start over on the new one.
        if (!names_open_file(fd, path)) {
            ::close(fd);
            continue;
        }
        if (!write_holder(fd)) {
            const int code = errno;
            ::unlink(path.c_str());
            ::close(fd);
            return {make_failure<FileLock>(system_error_text(path, code)), std::nullopt};
        }
        return {make_value(FileLockTaker::made(fd, path)), std::nullopt};
    }
    // Reached when the locked file had lost its name in each of the eight rounds.
    return {make_failure<FileLock>(system_error_text(path, EAGAIN)), std::nullopt};
}

}  // namespace korvel::platform
