#include "platform/exclusive_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/leftovers.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace korvel::platform {
namespace {

constexpr mode_t kOwnerOnlyFile = 0600;
constexpr mode_t kOwnerOnlyFolder = 0700;
// Names carry a process-wide counter: only a name someone planted is taken,
// and a few fresh names get past that.
constexpr int kNameAttempts = 100;

Result<std::filesystem::path> creation_failure(const std::filesystem::path& path) {
    return make_failure<std::filesystem::path>("cannot create " + narrow_path_text(path) + ": " +
                                               std::strerror(errno));
}

}  // namespace

Result<std::filesystem::path> create_exclusive_file(const std::filesystem::path& folder, const std::string& prefix,
                                                    const std::string& suffix, LeftoverSweep sweep) {
    if (sweep == LeftoverSweep::before_creating) remove_leftovers(folder, prefix);
    for (int attempt = 1;; ++attempt) {
        std::filesystem::path path = folder / (unique_name(prefix) + suffix);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnlyFile);
        if (fd >= 0) {
            ::close(fd);
            return make_value(std::move(path));
        }
        if (errno != EEXIST || attempt == kNameAttempts) return creation_failure(path);
    }
}

Result<std::filesystem::path> create_exclusive_folder(const std::filesystem::path& folder, const std::string& prefix) {
    remove_leftovers(folder, prefix);
    for (int attempt = 1;; ++attempt) {
        std::filesystem::path path = folder / unique_name(prefix);
        if (::mkdir(path.c_str(), kOwnerOnlyFolder) == 0) {
            // The creation mask may have taken the owner's own rights.
            ::chmod(path.c_str(), kOwnerOnlyFolder);
            return make_value(std::move(path));
        }
        if (errno != EEXIST || attempt == kNameAttempts) return creation_failure(path);
    }
}

}  // namespace korvel::platform
