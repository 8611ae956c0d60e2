#pragma once
// A whole file mapped read-only, followed by zero bytes that may be read past
// its end (parsers that scan in wide blocks need them). Mapping a file the
// system holds in its cache is far cheaper than copying it into fresh heap.
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace korvel::platform {

class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // Maps a regular file with at least `padding` readable zero bytes after
    // it; false (and nothing mapped) for anything else or on failure.
    bool map(const std::filesystem::path& path, std::size_t padding);

    std::string_view bytes() const { return {base_, size_}; }

private:
    void unmap();

    char* base_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
};

}  // namespace korvel::platform
