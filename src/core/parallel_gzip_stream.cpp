/*
 * Collects written bytes in a staging buffer, then in held_, and compresses them either as one
 * gzip deflate at close or, once past the serial limit, as a header, raw deflate pieces and a
 * trailer. The switch to pieces happens once and is never undone. Futures queue in input order and
 * are taken from the front, so neither the output order nor the combined CRC depends on which
 * worker finishes first. Workers touch just their own input; the target, the queue and the running
 * CRC stay with the writing thread.
 */
#include "core/parallel_gzip_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <zlib.h>

#include "nbt/io/stream_close.hpp"
#include "nbt/io/zlib_error.hpp"

namespace korvel {
namespace {

// The farthest back a deflate match can reach, so longer history would gain nothing.
constexpr std::size_t kDeflateWindow = 32768;
constexpr std::size_t kStagingBytes = 65536;
constexpr std::size_t kLargestHeld = std::size_t{1} << 30;

// The header zlib writes for a gzip stream without name or time on Unix:
// the extra flags say "fastest" at level 1 and "best" at level 9.
void write_gzip_header(std::ostream& out, int level) {
    const unsigned char flags = level == 9 ? 2 : (level == 1 ? 4 : 0);
    const unsigned char header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, flags, 3};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
}

// Low byte first on any host, as the gzip trailer requires: 0x01020304 is stored as 04 03 02 01.
void little_endian32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Deflates `length` bytes after `primer` bytes of history with the given wrapper
// (window_bits as for deflateInit2) until `flush` is done.
DeflatedGzipPiece deflate_bytes(const unsigned char* data, std::size_t primer, std::size_t length, int level,
                                int window_bits, int flush) {
    DeflatedGzipPiece piece;
    piece.length = length;
    z_stream stream{};
    piece.error = deflateInit2(&stream, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    if (piece.error != Z_OK) return piece;
    // Has to come before the first deflate call. The history may be referred to by matches but
    // produces no output of its own.
    if (primer != 0) piece.error = deflateSetDictionary(&stream, data, static_cast<uInt>(primer));
    if (piece.error == Z_OK) {
        piece.bytes.resize(deflateBound(&stream, static_cast<uLong>(length)) + 16);
        stream.next_in = const_cast<unsigned char*>(data + primer);
        stream.avail_in = static_cast<uInt>(length);
        std::size_t used = 0;
        while (true) {
            stream.next_out = piece.bytes.data() + used;
            stream.avail_out = static_cast<uInt>(piece.bytes.size() - used);
            const int rc = deflate(&stream, flush);
            used = piece.bytes.size() - stream.avail_out;
            // A sync flush is done only when the input is used up and output room remains, since a
            // full buffer may hide pending output. Z_FINISH is done only at Z_STREAM_END.
            if (rc == Z_STREAM_END || (flush != Z_FINISH && stream.avail_in == 0 && stream.avail_out != 0)) break;
            // Z_BUF_ERROR with a full buffer just asks for more room, which the doubling below
            // gives; with room left it means no progress is possible.
            if ((rc != Z_OK && rc != Z_BUF_ERROR) || (rc == Z_BUF_ERROR && stream.avail_out != 0)) {
                piece.error = rc == Z_OK ? Z_BUF_ERROR : rc;
                break;
            }
            if (stream.avail_out == 0) piece.bytes.resize(piece.bytes.size() * 2);
        }
        piece.bytes.resize(used);
        // Leaves out the primer, whose bytes the preceding pieces' CRCs already cover.
        piece.crc = static_cast<std::uint32_t>(crc32(0, data + primer, static_cast<uInt>(length)));
    }
    deflateEnd(&stream);
    return piece;
}

}  // namespace

ParallelGzipStreambuf::ParallelGzipStreambuf(std::ostream& output, const ParallelGzipSettings& settings,
                                             detail::BoundedThreadPool* pool)
    : output_(output), settings_(settings), pool_(pool), staging_(kStagingBytes) {
    // zlib takes at most 4 GiB a call; a piece or the held bytes stay far below.
    settings_.piece_bytes = std::clamp<std::size_t>(settings_.piece_bytes, 1, kLargestHeld);
    settings_.serial_limit = std::min(settings_.serial_limit, kLargestHeld);
    // With zero, every submit would wait for its own piece and the pool would bring no parallel
    // work.
    settings_.pieces_in_flight = std::max<std::size_t>(settings_.pieces_in_flight, 1);
    setp(staging_.data(), staging_.data() + staging_.size());
}

ParallelGzipStreambuf::~ParallelGzipStreambuf() {
    // Pieces still on the pool own their input; wait so no work outlives the stream.
    for (auto& piece : pending_) piece.wait();
}

void ParallelGzipStreambuf::require_open() const {
    if (closed_) throw zlib::zlib_error("the compressed stream is already closed", Z_STREAM_ERROR);
}

void ParallelGzipStreambuf::write_bytes(const void* data, std::size_t size) {
    errno = 0;  // so the failure names the cause of this write alone
    output_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!output_) throw zlib::output_write_failure(output_);
}

ParallelGzipStreambuf::int_type ParallelGzipStreambuf::overflow(int_type ch) {
    require_open();
    // Empties the full buffer first, so that the character that did not fit can be stored at its
    // start; eof only drains.
    drain_staging();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

std::streamsize ParallelGzipStreambuf::xsputn(const char* s, std::streamsize n) {
    // Short writes are copied through staging. Longer ones skip that copy, but staging must be
    // drained before them to keep the byte order.
    if (n < static_cast<std::streamsize>(staging_.size())) return std::streambuf::xsputn(s, n);
    require_open();
    drain_staging();
    take(s, static_cast<std::size_t>(n));
    return n;
}

void ParallelGzipStreambuf::drain_staging() {
    take(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(staging_.data(), staging_.data() + staging_.size());
}

void ParallelGzipStreambuf::take(const char* data, std::size_t size) {
    total_ += size;
    while (size > 0) {
        // Tested before appending, so serial mode never holds more than serial_limit; reaching it
        // exactly still stays serial.
        if (!pieces_ && held_.size() + size > settings_.serial_limit) start_pieces();
        // The primer does not count towards the piece: with a primer of 32768, pieces of 524288
        // and 100000 bytes held, 457056 more fit.
        const std::size_t room = pieces_ ? primer_ + settings_.piece_bytes - held_.size() : size;
        const std::size_t part = std::min(size, room);
        if (!pieces_ && held_.size() + part > held_.capacity())
            held_.reserve(std::min(std::max(held_.size() + part, 2 * held_.capacity()), settings_.serial_limit));
        held_.insert(held_.end(), data, data + part);
        data += part;
        size -= part;
        if (pieces_ && held_.size() == primer_ + settings_.piece_bytes) submit_piece(false);
    }
}

// The held bytes become the first pieces; from here on the output is pieces.
void ParallelGzipStreambuf::start_pieces() {
    errno = 0;
    // Must precede the first submit_piece, which may already write compressed data.
    write_gzip_header(output_, settings_.level);
    if (!output_) throw zlib::output_write_failure(output_);
    std::vector<char> held = std::move(held_);
    held_.clear();
    pieces_ = true;
    held_.reserve(kDeflateWindow + settings_.piece_bytes);
    for (std::size_t at = 0; at < held.size();) {
        // primer_ is 0 for the first piece and changes with each submit, so the room is worked out
        // anew. At the default sizes, 2 MiB held gives four full pieces and leaves only the primer
        // in held_.
        const std::size_t part = std::min(held.size() - at, primer_ + settings_.piece_bytes - held_.size());
        held_.insert(held_.end(), held.data() + at, held.data() + at + part);
        at += part;
        if (held_.size() == primer_ + settings_.piece_bytes) submit_piece(false);
    }
}

void ParallelGzipStreambuf::submit_piece(bool last) {
    // Shared ownership keeps the input alive for the worker while this method still copies its
    // tail below; both only read it.
    auto input = std::make_shared<std::vector<char>>(std::move(held_));
    const std::size_t primer = primer_;
    const int level = settings_.level;
    auto work = [input, primer, level, last] {
        // Negative window bits mean raw deflate without a wrapper. A sync flush ends on a byte
        // boundary without marking a final block, so the next piece can follow directly.
        return deflate_bytes(reinterpret_cast<const unsigned char*>(input->data()), primer, input->size() - primer,
                             level, -15, last ? Z_FINISH : Z_SYNC_FLUSH);
    };
    if (pool_ != nullptr) {
        pending_.push_back(pool_->submit(std::move(work)));
    } else {
        // A future that is already fulfilled lets the path without a pool share the queue and its
        // write order.
        std::promise<DeflatedGzipPiece> done;
        done.set_value(work());
        pending_.push_back(done.get_future());
    }
    // The next piece starts with the last 32 KiB of this one as its history.
    primer_ = std::min(kDeflateWindow, input->size());
    held_ = std::vector<char>();
    held_.reserve(primer_ + settings_.piece_bytes);
    // The input includes its own primer, so short pieces build up history: with piece_bytes at
    // 1000 the primers grow 1000, 2000, 3000 and so on up to 32768.
    held_.insert(held_.end(), input->end() - static_cast<std::ptrdiff_t>(primer_), input->end());
    while (pending_.size() > settings_.pieces_in_flight) write_oldest_piece();
}

void ParallelGzipStreambuf::write_oldest_piece() {
    // Blocks until the worker is done, which is what bounds the pieces in flight.
    DeflatedGzipPiece piece = pending_.front().get();
    pending_.pop_front();
    if (piece.error != Z_OK) throw zlib::zlib_error("deflating a piece failed", piece.error);
    write_bytes(piece.bytes.data(), piece.bytes.size());
    // Combining needs the uncompressed length of the later piece and works only in stream order.
    crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, piece.crc, static_cast<z_off_t>(piece.length)));
}

void ParallelGzipStreambuf::deflate_held() {
    // Adding 16 to the window bits makes zlib write the gzip header and trailer itself, so crc_
    // and total_ are not used here.
    const DeflatedGzipPiece whole = deflate_bytes(reinterpret_cast<const unsigned char*>(held_.data()), 0,
                                                  held_.size(), settings_.level, 15 + 16, Z_FINISH);
    if (whole.error != Z_OK) throw zlib::zlib_error("deflating the output failed", whole.error);
    write_bytes(whole.bytes.data(), whole.bytes.size());
}

void ParallelGzipStreambuf::close() {
    if (closed_) return;
    // Closed even when finishing fails: a broken stream cannot be resumed.
    closed_ = true;
    // Comes before the test of pieces_, because these last bytes may themselves pass the serial
    // limit and start the pieces.
    drain_staging();
    if (!pieces_) {
        deflate_held();
    } else {
        // Needed even when only the primer is held: the earlier pieces end in sync flushes, and
        // just this one marks the final block.
        submit_piece(true);
        while (!pending_.empty()) write_oldest_piece();
        unsigned char trailer[8];
        little_endian32(trailer, crc_);
        // Gzip keeps the input size modulo 2^32, so 5 GiB is recorded as 1 GiB.
        little_endian32(trailer + 4, static_cast<std::uint32_t>(total_));
        write_bytes(trailer, sizeof trailer);
    }
    held_ = std::vector<char>();
    errno = 0;
    output_.flush();
    if (!output_) throw zlib::output_write_failure(output_, "flushing the compressed output failed");
}

ParallelGzipStream::ParallelGzipStream(std::ostream& output, const ParallelGzipSettings& settings,
                                       detail::BoundedThreadPool* pool)
    : std::ostream(&buf_), buf_(output, settings, pool) {
    // Without this mask the ostream operations would catch what the buffer throws and merely set
    // badbit.
    exceptions(std::ios::badbit);
}

ParallelGzipStream::~ParallelGzipStream() {
    try {
        close();
    } catch (...) {
        // Destructors must not throw; close() explicitly to see the failure.
    }
}

void ParallelGzipStream::close() {
    zlib::close_marking_bad(*this, [this] { buf_.close(); });
}

}  // namespace korvel
