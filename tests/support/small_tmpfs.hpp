#pragma once
// A small file system of its own (64 KiB unless told), mounted for a test's
// lifetime, for running out of space on purpose.
#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace korvel::testkit {

class SmallTmpfs {
public:
    // path() stays empty when the machine does not let the test mount.
    explicit SmallTmpfs(const std::filesystem::path& folder, std::size_t kibibytes = 64) {
        std::filesystem::create_directories(folder);
        if (run_command("mount -t tmpfs -o size=" + std::to_string(kibibytes) + "k tmpfs '" + folder.string() +
                        "' 2>/dev/null") == 0) {
            path_ = folder;
        }
    }
    ~SmallTmpfs() {
        if (!path_.empty()) run_command("umount '" + path_.string() + "'");
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace korvel::testkit
