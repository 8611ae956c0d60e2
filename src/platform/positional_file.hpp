#pragma once
// A file opened for reading at given offsets. Reads do not move a shared
// position, so several threads can read their own parts of one open file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace korvel::platform {

class PositionalFile {
public:
    PositionalFile() = default;
    PositionalFile(const PositionalFile&) = delete;
    PositionalFile& operator=(const PositionalFile&) = delete;
    ~PositionalFile();

    // False (and nothing open) when the file cannot be opened for reading.
    bool open(const std::filesystem::path& path);

    // Reads up to `size` bytes at `offset`; fewer only where the file ends.
    // Nothing on a read error.
    std::optional<std::size_t> read_at(std::uint64_t offset, void* into, std::size_t size) const;

private:
    int fd_ = -1;
};

}  // namespace korvel::platform
