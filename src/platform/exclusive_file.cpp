#include "platform/exclusive_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace korvel::platform {

Result<std::filesystem::path> create_exclusive_file(const std::filesystem::path& folder, const std::string& prefix,
                                                    const std::string& suffix) {
    std::filesystem::path path = folder / (unique_name(prefix) + suffix);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return make_failure<std::filesystem::path>("cannot create " + narrow_path_text(path) + ": " +
                                                   std::strerror(errno));
    }
    ::close(fd);
    return make_value(std::move(path));
}

}  // namespace korvel::platform
