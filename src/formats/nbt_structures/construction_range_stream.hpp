#pragma once
// Byte ranges of an open Construction file: an exact read of a few bytes at an
// offset, and a stream buffer that delivers one range in 64 KiB steps. Every
// failure is a std::runtime_error whose message begins with the caller's label.
#include <array>
#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

namespace korvel {

// Exactly `count` bytes at `offset`.
std::vector<std::uint8_t> read_range_exact(std::istream& in, std::int64_t offset, std::int64_t count,
                                           const std::string& label);

// Read-only and unseekable: [offset, offset + count) of the source, which it
// does not own; the source's end before the range's end is an error.
class FileRangeStreamBuf final : public std::streambuf {
public:
    FileRangeStreamBuf(std::istream& source, std::int64_t offset, std::uint64_t count, std::string label);
    // An empty range until the first restart.
    explicit FileRangeStreamBuf(std::istream& source);
    FileRangeStreamBuf(const FileRangeStreamBuf&) = delete;
    FileRangeStreamBuf& operator=(const FileRangeStreamBuf&) = delete;

    // Another range of the same source, through the same buffer.
    void restart(std::int64_t offset, std::uint64_t count, std::string label);

protected:
    int_type underflow() override;

private:
    static constexpr std::size_t kStep = 64 * 1024;

    std::istream& source_;
    std::uint64_t remaining_;
    std::uint64_t offset_;
    std::string label_;
    std::array<char, kStep> buffer_;
};

}  // namespace korvel
