#include "nbt/io/izlibstream.hpp"

namespace zlib {

inflate_streambuf::inflate_streambuf(std::istream& input, std::size_t bufsize, int window_bits)
    : input_(input), in_(bufsize), out_(bufsize) {
    const int ret = inflateInit2(&zstr_, window_bits);
    if (ret != Z_OK) throw zlib_error(zstr_.msg, ret);
    setg(out_.data(), out_.data() + out_.size(), out_.data() + out_.size());
}

inflate_streambuf::~inflate_streambuf() noexcept { inflateEnd(&zstr_); }

bool inflate_streambuf::refill_input() {
    input_.read(in_.data(), static_cast<std::streamsize>(in_.size()));
    const std::streamsize got = input_.gcount();
    zstr_.next_in = reinterpret_cast<Bytef*>(in_.data());
    zstr_.avail_in = static_cast<uInt>(got);
    return got > 0;
}

inflate_streambuf::int_type inflate_streambuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (!stream_end_) {
        // Input that ends before the compressed stream does reads as end of file.
        if (zstr_.avail_in == 0 && !refill_input()) return traits_type::eof();
        zstr_.next_out = reinterpret_cast<Bytef*>(out_.data());
        zstr_.avail_out = static_cast<uInt>(out_.size());
        const int ret = inflate(&zstr_, Z_NO_FLUSH);
        switch (ret) {
            case Z_OK:
            case Z_BUF_ERROR: break;
            case Z_STREAM_END: stream_end_ = true; break;
            case Z_NEED_DICT: throw zlib_error("inflate needs a preset dictionary", Z_DATA_ERROR);
            default: throw zlib_error(zstr_.msg, ret);
        }
        const std::size_t produced = out_.size() - zstr_.avail_out;
        if (produced > 0) {
            setg(out_.data(), out_.data(), out_.data() + produced);
            return traits_type::to_int_type(*gptr());
        }
    }
    return traits_type::eof();
}

}  // namespace zlib
