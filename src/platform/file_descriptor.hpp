#pragma once

#include <unistd.h>

#include <cerrno>

namespace korvel::platform {

// An open file descriptor, closed when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // 0 or the errno of the close (a delayed write error).
    int close() {
        const int rc = ::close(fd_) == 0 ? 0 : errno;
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

}  // namespace korvel::platform
