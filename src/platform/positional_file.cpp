/*
 * Owns one descriptor and reads from it with pread, looping until the request is filled or the
 * file ends. Opening again closes the previous descriptor first, so no read may be running then.
 */
#include "platform/positional_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace korvel::platform {

PositionalFile::~PositionalFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool PositionalFile::open(const std::filesystem::path& path) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
}

std::optional<std::size_t> PositionalFile::read_at(std::uint64_t offset, void* into, std::size_t size) const {
    auto* out = static_cast<unsigned char*>(into);
    std::size_t done = 0;
    // A read may return less than asked before the end (signals, large sizes).
    while (done < size) {
        const ssize_t got = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            // A signal arrived before any data; the same range is asked for again.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // End of file: the count so far is returned, possibly 0.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace korvel::platform
