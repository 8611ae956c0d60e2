#include "platform/replaced_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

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
