#include "nbt/io/izlibstream.hpp"

#include <string>

namespace zlib {
namespace {

std::string failure_text(inflate_failure::kind failure, std::uint64_t compressed_offset) {
    const char* what = "";
    switch (failure) {
        case inflate_failure::kind::read_failed: what = "zlib read failed"; break;
        case inflate_failure::kind::truncated: what = "zlib stream truncated"; break;
        case inflate_failure::kind::corrupt: what = "zlib decode failed"; break;
        case inflate_failure::kind::too_large: what = "zlib decoded size exceeds its cap"; break;
    }
    return std::string(what) + " at compressed offset " + std::to_string(compressed_offset);
}

}  // namespace

inflate_failure::inflate_failure(kind failure_kind, std::uint64_t offset, int zlib_code, const char* message)
    : std::runtime_error(failure_text(failure_kind, offset)),
      failure(failure_kind),
      compressed_offset(offset),
      code(zlib_code),
      zlib_message(message != nullptr ? message : "") {}

inflate_streambuf::inflate_streambuf(std::istream& input, std::size_t bufsize, int window_bits)
    : input_(input),
      bufsize_(bufsize),
      in_(std::make_unique_for_overwrite<char[]>(bufsize)),
      out_(std::make_unique_for_overwrite<char[]>(bufsize)) {
    const int ret = inflateInit2(&zstr_, window_bits);
    if (ret != Z_OK) throw zlib_error(zstr_.msg, ret);
    setg(out_.get(), out_.get() + bufsize_, out_.get() + bufsize_);
}

inflate_streambuf::inflate_streambuf(std::istream& input, std::size_t bufsize, int window_bits, inflate_cap cap)
    : inflate_streambuf(input, bufsize, window_bits) {
    capped_ = true;
    max_output_ = cap.max_output;
}

inflate_streambuf::~inflate_streambuf() noexcept { inflateEnd(&zstr_); }

void inflate_streambuf::restart(int window_bits) {
    const int ret = inflateReset2(&zstr_, window_bits);
    if (ret != Z_OK) throw zlib_error(zstr_.msg, ret);
    zstr_.next_in = nullptr;
    zstr_.avail_in = 0;
    stream_end_ = false;
    input_ended_ = false;
    produced_total_ = 0;
    setg(out_.get(), out_.get() + bufsize_, out_.get() + bufsize_);
}

bool inflate_streambuf::refill_input() {
    input_.read(in_.get(), static_cast<std::streamsize>(bufsize_));
    const std::streamsize got = input_.gcount();
    zstr_.next_in = reinterpret_cast<Bytef*>(in_.get());
    zstr_.avail_in = static_cast<uInt>(got);
    return got > 0;
}

void inflate_streambuf::fail(inflate_failure::kind failure, int code) const {
    throw inflate_failure(failure, zstr_.total_in, code, zstr_.msg);
}

std::size_t inflate_streambuf::inflate_step() {
    zstr_.next_out = reinterpret_cast<Bytef*>(out_.get());
    zstr_.avail_out = static_cast<uInt>(bufsize_);
    const int ret = inflate(&zstr_, Z_NO_FLUSH);
    switch (ret) {
        case Z_OK: break;
        // No progress: with a whole output buffer offered, zlib wants input the file no longer has.
        case Z_BUF_ERROR:
            if (capped_) fail(inflate_failure::kind::truncated, ret);
            break;
        case Z_STREAM_END: stream_end_ = true; break;
        case Z_NEED_DICT:
            if (capped_) fail(inflate_failure::kind::corrupt, ret);
            throw zlib_error("inflate needs a preset dictionary", Z_DATA_ERROR);
        default:
            if (capped_) fail(inflate_failure::kind::corrupt, ret);
            throw zlib_error(zstr_.msg, ret);
    }
    const std::size_t produced = bufsize_ - zstr_.avail_out;
    if (capped_) {
        if (produced > max_output_ - produced_total_) fail(inflate_failure::kind::too_large, ret);
        produced_total_ += produced;
    }
    return produced;
}

inflate_streambuf::int_type inflate_streambuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (!stream_end_) {
        if (zstr_.avail_in == 0 && !input_ended_) input_ended_ = !refill_input();
        if (zstr_.avail_in == 0 && input_ended_) {
            // Input that ends before the compressed stream does reads as end of file.
            if (!capped_) return traits_type::eof();
            if (input_.bad()) fail(inflate_failure::kind::read_failed, Z_OK);
        }
        const std::size_t produced = inflate_step();
        if (produced > 0) {
            setg(out_.get(), out_.get(), out_.get() + produced);
            return traits_type::to_int_type(*gptr());
        }
        if (capped_ && input_ended_ && !stream_end_) fail(inflate_failure::kind::truncated, Z_BUF_ERROR);
    }
    return traits_type::eof();
}

}  // namespace zlib
