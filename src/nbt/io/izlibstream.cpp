#include "nbt/io/izlibstream.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace zlib {
namespace {

// ISA-L's output is passed on this far behind its decoding: at least zlib's
// output buffer (zlib drops a failing call's output) and what zlib may still
// hold undecoded when it stops at a full buffer (a match and a few symbols).
std::size_t isal_lag(std::size_t bufsize) { return bufsize + 4096; }
std::size_t isal_step(std::size_t bufsize) { return std::max<std::size_t>(bufsize, 64 * 1024); }
// Room for two steps, so the held part moves to the front at most every other step.
std::size_t isal_buffer_bytes(std::size_t bufsize) { return isal_lag(bufsize) + 2 * isal_step(bufsize); }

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
      out_(std::make_unique_for_overwrite<char[]>(bufsize)),
      window_bits_(window_bits) {
    const int ret = inflateInit2(&zstr_, window_bits);
    if (ret != Z_OK) throw zlib_error(zstr_.msg, ret);
    start_stream(window_bits);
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
    start_stream(window_bits);
}

void inflate_streambuf::start_stream(int window_bits) {
    window_bits_ = window_bits;
    start_decoding(engine::undecided);
    // tellg on a stream that is not good would mark it failed.
    stream_start_ = input_.good() ? input_.tellg() : std::streampos(-1);
    isal_in_ = 0;
    isal_out_ = 0;
    isal_passed_ = 0;
    isal_passed_end_ = 0;
    isal_end_ = 0;
    replay_skip_ = 0;
    setg(out_.get(), out_.get() + bufsize_, out_.get() + bufsize_);
}

void inflate_streambuf::start_decoding(engine decoder) {
    zstr_.next_in = nullptr;
    zstr_.avail_in = 0;
    stream_end_ = false;
    input_ended_ = false;
    produced_total_ = 0;
    engine_ = decoder;
}

std::uint64_t inflate_streambuf::compressed_consumed() const noexcept {
    if (engine_ != engine::isal) return zstr_.total_in;
    const std::uint64_t held = isal_.held_bytes();
    return isal_in_ > held ? isal_in_ - held : 0;
}

std::uint64_t inflate_streambuf::decompressed_produced() const noexcept {
    return engine_ == engine::isal ? isal_out_ : zstr_.total_out;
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

// The first input read decides: zlib when the input cannot seek back for a
// replay or when the header is one ISA-L and zlib would judge differently.
void inflate_streambuf::choose_engine() {
    if (zstr_.avail_in == 0 && !input_ended_) input_ended_ = !refill_input();
    const std::optional<deflate_wrapper> wrapper =
        stream_start_ == std::streampos(-1)
            ? std::nullopt
            : isal_wrapper_for(window_bits_, reinterpret_cast<const unsigned char*>(zstr_.next_in), zstr_.avail_in);
    engine_ = wrapper ? engine::isal : engine::zlib;
    if (!wrapper) return;
    isal_.reset(*wrapper);
    if (!isal_buffer_) isal_buffer_ = std::make_unique_for_overwrite<char[]>(isal_buffer_bytes(bufsize_));
}

bool inflate_streambuf::isal_underflow(int_type& next) {
    char* const buffer = isal_buffer_.get();
    const std::size_t size = isal_buffer_bytes(bufsize_);
    const std::size_t lag = isal_lag(bufsize_);
    for (;;) {
        if (size - isal_end_ < isal_step(bufsize_)) {
            std::memmove(buffer, buffer + isal_passed_end_, isal_end_ - isal_passed_end_);
            isal_end_ -= isal_passed_end_;
            isal_passed_end_ = 0;
        }
        const isal_inflater::step step = isal_.run(zstr_.next_in, zstr_.avail_in,
                                                   reinterpret_cast<unsigned char*>(buffer + isal_end_), size - isal_end_);
        zstr_.next_in += step.consumed;
        zstr_.avail_in -= static_cast<uInt>(step.consumed);
        isal_in_ += step.consumed;
        isal_in_ -= step.given_back;
        if (step.outcome == isal_inflater::status::failed) break;
        if (capped_ && step.produced > max_output_ - produced_total_) break;
        produced_total_ += step.produced;
        isal_out_ += step.produced;
        isal_end_ += step.produced;
        stream_end_ = step.outcome == isal_inflater::status::finished;
        const std::size_t pass_end = stream_end_ ? isal_end_ : std::max(isal_passed_end_, isal_end_ > lag ? isal_end_ - lag : 0);
        if (pass_end > isal_passed_end_) {
            setg(buffer + isal_passed_end_, buffer + isal_passed_end_, buffer + pass_end);
            isal_passed_ += pass_end - isal_passed_end_;
            isal_passed_end_ = pass_end;
            next = traits_type::to_int_type(*gptr());
            return true;
        }
        if (stream_end_) {
            next = traits_type::eof();
            return true;
        }
        // More input only once ISA-L made no progress without it, so the
        // input is read no further than zlib would read it.
        if (zstr_.avail_in > 0) {
            if (step.consumed == 0 && step.produced == 0) break;
        } else if (step.produced == 0) {
            if (input_ended_) break;  // the input ended inside the stream
            input_ended_ = !refill_input();
        }
    }
    replay_with_zlib();
    return false;
}

// Decodes the stream again from its start with zlib, which words the failure
// (or disagrees and goes on); the output already passed on is decoded again
// and dropped.
void inflate_streambuf::replay_with_zlib() {
    replay_skip_ = isal_passed_;
    input_.clear();
    input_.seekg(stream_start_);
    const int ret = inflateReset2(&zstr_, window_bits_);
    if (ret != Z_OK) throw zlib_error(zstr_.msg, ret);
    start_decoding(engine::zlib);
    if (input_.fail()) {
        if (capped_) fail(inflate_failure::kind::read_failed, Z_ERRNO);
        throw zlib_error("rereading the compressed input failed", Z_ERRNO);
    }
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
    if (stream_end_) return traits_type::eof();
    if (engine_ == engine::undecided) choose_engine();
    int_type next;
    if (engine_ == engine::isal && isal_underflow(next)) return next;
    return zlib_underflow();
}

inflate_streambuf::int_type inflate_streambuf::zlib_underflow() {
    while (!stream_end_) {
        if (zstr_.avail_in == 0 && !input_ended_) input_ended_ = !refill_input();
        if (zstr_.avail_in == 0 && input_ended_) {
            // Input that ends before the compressed stream does reads as end of file.
            if (!capped_) return traits_type::eof();
            if (input_.bad()) fail(inflate_failure::kind::read_failed, Z_OK);
        }
        const std::size_t produced = inflate_step();
        const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(replay_skip_, produced));
        replay_skip_ -= skipped;
        if (produced > skipped) {
            setg(out_.get(), out_.get() + skipped, out_.get() + produced);
            return traits_type::to_int_type(*gptr());
        }
        if (produced == 0 && capped_ && input_ended_ && !stream_end_) fail(inflate_failure::kind::truncated, Z_BUF_ERROR);
    }
    return traits_type::eof();
}

}  // namespace zlib
