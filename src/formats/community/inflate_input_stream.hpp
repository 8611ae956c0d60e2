#pragma once
// A zlib or gzip stream read as plain bytes, 64 KiB at a time and at most
// 2 GiB of output, for readers of compressed community files. Every
// irregularity of the compressed data is a std::runtime_error raised from
// inside a read, worded with the caller's label ("MianYangV3" and alike).
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "nbt/io/izlibstream.hpp"

namespace korvel {

inline constexpr std::uint64_t kInflateOutputCap = std::uint64_t{1} << 31;

class InflateStreamBuffer final : public zlib::inflate_streambuf {
public:
    // window_bits 15 reads a zlib stream, 31 a gzip stream; compressed must outlive the buffer.
    InflateStreamBuffer(std::istream& compressed, int window_bits, std::string_view label);

protected:
    int_type underflow() override;

private:
    std::string label_;
};

// Reads through one InflateStreamBuffer; the buffer's errors reach the reader unchanged.
class InflateInputStream final : public std::istream {
public:
    InflateInputStream(std::istream& compressed, int window_bits, std::string_view label);

private:
    InflateStreamBuffer buffer_;
};

}  // namespace korvel
