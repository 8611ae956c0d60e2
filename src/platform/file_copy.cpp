#include "platform/file_copy.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_descriptor.hpp"
#include "platform/paths.hpp"

namespace korvel::platform {

namespace {

constexpr std::size_t kCopyPieceBytes = std::size_t{1} << 20;
constexpr std::size_t kSendPieceBytes = std::size_t{1} << 30;
constexpr mode_t kPermissionBits = 07777;
// Only the maker can reach the copy before its mode is set.
constexpr mode_t kCopyCreationMode = S_IRUSR | S_IWUSR;

// Writes all `count` bytes; returns 0 or errno. A write cut short by a full
// disk or a size limit is followed by one that says so.
int write_all(int target, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(target, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

Result<void> failure_at(const std::filesystem::path& path, int code) {
    return make_error(narrow_path_text(path) + ": " + std::strerror(code));
}

// sendfile copies inside the kernel. Where it stops short (an error, or a
// file system without it), the rest goes through read and write, which then
// meet the error themselves and tell whose it is.
CopyFailure copy_file_contents(int source, int target) {
    for (;;) {
        const ssize_t sent = ::sendfile(target, source, nullptr, kSendPieceBytes);
        if (sent > 0) continue;
        if (sent == 0) return {};
        if (errno != EINTR) return copy_descriptor(source, target);
    }
}

}  // namespace

CopyFailure copy_descriptor(int source, int target) {
    std::vector<char> piece(kCopyPieceBytes);
    for (;;) {
        const ssize_t read = ::read(source, piece.data(), piece.size());
        if (read < 0) {
            if (errno == EINTR) continue;
            return {errno, true};
        }
        if (read == 0) return {};
        if (const int code = write_all(target, piece.data(), static_cast<std::size_t>(read)); code != 0) {
            return {code, false};
        }
    }
}

Result<void> copy_to_new_file(const std::filesystem::path& source, const std::filesystem::path& target) {
    const FileDescriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (input.get() < 0 || ::fstat(input.get(), &status) != 0) return failure_at(source, errno);
    FileDescriptor output(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kCopyCreationMode));
    if (output.get() < 0) return failure_at(target, errno);
    CopyFailure copied = copy_file_contents(input.get(), output.get());
    if (copied.error == 0 && ::fchmod(output.get(), (status.st_mode & kPermissionBits) | S_IWUSR) != 0) {
        copied.error = errno;
    }
    if (const int closed = output.close(); copied.error == 0) copied.error = closed;
    if (copied.error == 0) return make_ok();
    ::unlink(target.c_str());
    return failure_at(copied.reading ? source : target, copied.error);
}

}  // namespace korvel::platform
