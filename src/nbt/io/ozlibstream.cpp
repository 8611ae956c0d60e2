/*
 * Collects written bytes in a put area, deflates them and writes the result to the target stream.
 * A full area, a flush or close() sends the pending bytes through deflate_pending, while a write
 * at least as large as the area goes to deflate straight from the caller's memory. Both roads
 * share zstr_ and out_, so pending bytes must be deflated before a direct write. Finishing happens
 * once, guarded by closed_.
 */
#include "nbt/io/ozlibstream.hpp"

#include <algorithm>
#include <cerrno>

#include "nbt/io/stream_close.hpp"

namespace zlib {

deflate_streambuf::deflate_streambuf(std::ostream& output, std::size_t bufsize, int level, int window_bits,
                                     int mem_level, int strategy)
    : output_(output), in_(bufsize), out_(bufsize) {
    const int ret = deflateInit2(&zstr_, level, Z_DEFLATED, window_bits, mem_level, strategy);
    if (ret != Z_OK) throw zlib_error(zstr_.msg, ret);
    setp(in_.data(), in_.data() + in_.size());
}

// Only frees zlib's state: pending bytes and the trailer are written by close(), which has to run
// before.
deflate_streambuf::~deflate_streambuf() noexcept { deflateEnd(&zstr_); }

void deflate_streambuf::write_output(std::size_t bytes) {
    errno = 0;  // so the failure names the cause of this write alone
    output_.write(out_.data(), static_cast<std::streamsize>(bytes));
    if (!output_) throw output_write_failure(output_);
}

void deflate_streambuf::require_open() const {
    if (closed_) throw zlib_error("the compressed stream is already closed", Z_STREAM_ERROR);
}

void deflate_streambuf::deflate_pending(int flush) {
    // deflate reads the put area in place, so it is emptied by setp only after the loop has taken
    // all of it.
    zstr_.next_in = reinterpret_cast<Bytef*>(pbase());
    zstr_.avail_in = static_cast<uInt>(pptr() - pbase());
    while (true) {
        zstr_.next_out = reinterpret_cast<Bytef*>(out_.data());
        zstr_.avail_out = static_cast<uInt>(out_.size());
        const int ret = deflate(&zstr_, flush);
        // Z_BUF_ERROR only says that no progress was possible, as when the round before filled
        // out_ exactly and nothing is left to do.
        if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) throw zlib_error(zstr_.msg, ret);
        // With a 32768 byte out_ and 40000 bytes to come, the first round leaves avail_out at 0
        // and goes on; the second leaves 25536 and ends a flush.
        const std::size_t produced = out_.size() - zstr_.avail_out;
        if (produced > 0) write_output(produced);
        // Done when deflate left output space unused (all input taken, flush complete)
        // or, when finishing, once the trailer was written.
        if (flush == Z_FINISH ? ret == Z_STREAM_END : zstr_.avail_out != 0) break;
    }
    setp(in_.data(), in_.data() + in_.size());
}

deflate_streambuf::int_type deflate_streambuf::overflow(int_type ch) {
    require_open();
    deflate_pending(Z_NO_FLUSH);
    // The put area is empty again, so ch fits as long as bufsize is at least 1. An eof carries no
    // character and only deflates what is pending.
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

std::streamsize deflate_streambuf::xsputn(const char* s, std::streamsize n) {
    // Large writes go to deflate directly instead of through the put area.
    if (n < static_cast<std::streamsize>(in_.size())) return std::streambuf::xsputn(s, n);
    require_open();
    // Earlier small writes still wait in the put area and must enter the stream before s.
    deflate_pending(Z_NO_FLUSH);
    zstr_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s));
    std::streamsize remaining = n;
    while (remaining > 0) {
        // avail_in is a uInt, so a huge write is split: 3 GiB goes in as three pieces of 1 GiB.
        const uInt piece = static_cast<uInt>(std::min<std::streamsize>(remaining, 1 << 30));
        zstr_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s + (n - remaining)));
        zstr_.avail_in = piece;
        // Ends once the piece is taken; output deflate still keeps inside comes out with later
        // calls.
        while (zstr_.avail_in > 0) {
            zstr_.next_out = reinterpret_cast<Bytef*>(out_.data());
            zstr_.avail_out = static_cast<uInt>(out_.size());
            const int ret = deflate(&zstr_, Z_NO_FLUSH);
            if (ret != Z_OK && ret != Z_BUF_ERROR) throw zlib_error(zstr_.msg, ret);
            const std::size_t produced = out_.size() - zstr_.avail_out;
            if (produced > 0) write_output(produced);
        }
        remaining -= piece;
    }
    return n;
}

int deflate_streambuf::sync() {
    // deflate takes no more after Z_FINISH, so a flush of a closed stream does nothing and reports
    // success.
    if (closed_) return 0;
    // Makes all bytes written so far decodable by a reader. A deflate or write failure throws from
    // here; only a failed flush of the target returns -1.
    deflate_pending(Z_SYNC_FLUSH);
    output_.flush();
    return output_ ? 0 : -1;
}

void deflate_streambuf::close() {
    if (closed_) return;
    // Closed even when finishing fails: a broken stream cannot be resumed.
    closed_ = true;
    deflate_pending(Z_FINISH);
    errno = 0;
    output_.flush();
    if (!output_) throw output_write_failure(output_, "flushing the compressed output failed");
}

ozlibstream::~ozlibstream() noexcept {
    try {
        // Runs while buf_ still exists, as members are destroyed after this body. After an earlier
        // close(), buf_.close() returns at once.
        close();
    } catch (...) {
        // Destructors must not throw; close() explicitly to see the failure.
    }
}

void ozlibstream::close() {
    close_marking_bad(*this, [this] { buf_.close(); });
}

}  // namespace zlib
