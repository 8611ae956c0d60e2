#pragma once
// The input stream buffer of one IBImport segment: reads the segment's bytes
// from the file in 64 KiB pieces and undoes the XOR with its key byte.
#include <cstdint>
#include <istream>
#include <streambuf>
#include <vector>

namespace korvel {

inline constexpr std::size_t kXorSegmentPiece = 65536;

class XorSegmentBuffer : public std::streambuf {
public:
    XorSegmentBuffer(std::istream& file, std::uint64_t length, std::uint8_t key);

    // Segment bytes still in the file, not yet taken into the buffer.
    std::uint64_t remaining() const { return remaining_; }
    // A read of the file came up short.
    bool truncated() const { return truncated_; }
    // Drops what the buffer still holds.
    void drop_buffered() { setg(buffer_.data(), buffer_.data(), buffer_.data()); }

protected:
    int_type underflow() override;

private:
    std::istream& file_;
    std::uint64_t remaining_;
    std::uint8_t key_;
    bool truncated_ = false;
    std::vector<char> buffer_;
};

}  // namespace korvel
