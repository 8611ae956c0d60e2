#pragma once
// Input stream that inflates a zlib or gzip stream read from another stream,
// recognising the wrapper by its header. Input without either header fails
// with a zlib_error. Inflation is streamed through fixed buffers, so inputs of
// any size are read in constant memory.
//
// Decoding errors throw zlib::zlib_error out of the read operation (the stream
// sets badbit and rethrows); input that ends before the compressed stream does
// shows as end of file, i.e. a short read.
#include <cstdint>
#include <istream>
#include <streambuf>
#include <vector>

#include <zlib.h>

#include "nbt/io/zlib_error.hpp"

namespace zlib {

class inflate_streambuf : public std::streambuf {
public:
    // window_bits as for inflateInit2: 32 + 15 detects zlib and gzip, 15 zlib, 31 gzip, -15 raw.
    explicit inflate_streambuf(std::istream& input, std::size_t bufsize = 32768, int window_bits = 32 + 15);
    ~inflate_streambuf() noexcept override;
    inflate_streambuf(const inflate_streambuf&) = delete;
    inflate_streambuf& operator=(const inflate_streambuf&) = delete;

    std::istream& get_istr() const noexcept { return input_; }
    // Compressed bytes consumed and bytes produced so far.
    std::uint64_t compressed_consumed() const noexcept { return zstr_.total_in; }
    std::uint64_t decompressed_produced() const noexcept { return zstr_.total_out; }
    // True once the end of the compressed stream was decoded.
    bool at_stream_end() const noexcept { return stream_end_; }

protected:
    int_type underflow() override;

private:
    bool refill_input();

    std::istream& input_;
    std::vector<char> in_;
    std::vector<char> out_;
    z_stream zstr_{};
    bool stream_end_ = false;
};

class izlibstream : public std::istream {
public:
    explicit izlibstream(std::istream& input, std::size_t bufsize = 32768)
        : std::istream(&buf_), buf_(input, bufsize) {
        exceptions(std::ios::badbit);
    }

    std::istream& get_istr() const noexcept { return buf_.get_istr(); }
    inflate_streambuf& get_buf() noexcept { return buf_; }
    const inflate_streambuf& get_buf() const noexcept { return buf_; }

private:
    inflate_streambuf buf_;
};

}  // namespace zlib
