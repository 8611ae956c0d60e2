/*
 * Presents a stretch of a shared stream as an input of its own, decoded in place, which ends where
 * the segment ends even if the file goes on.
 */
#include "formats/command_streams/xor_segment_buffer.hpp"

#include <algorithm>

namespace korvel {

XorSegmentBuffer::XorSegmentBuffer(std::istream& file, std::uint64_t length, std::uint8_t key)
    : file_(file), remaining_(length), key_(key), buffer_(kXorSegmentPiece) {
    drop_buffered();
}

XorSegmentBuffer::int_type XorSegmentBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (remaining_ == 0) return traits_type::eof();
    const auto wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(remaining_, kXorSegmentPiece));
    file_.read(buffer_.data(), wanted);
    const std::streamsize got = file_.gcount();
    if (got <= 0) {
        truncated_ = true;
        remaining_ = 0;
        return traits_type::eof();
    }
    // A short read still passes on what it got: 4 bytes of 10 leave remaining_ at 6 with
    // truncated_ set, and a later read that gets nothing ends the input.
    if (got < wanted) truncated_ = true;
    remaining_ -= static_cast<std::uint64_t>(got);
    for (std::streamsize i = 0; i < got; ++i) buffer_[static_cast<std::size_t>(i)] ^= static_cast<char>(key_);
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(*gptr());
}

}  // namespace korvel
