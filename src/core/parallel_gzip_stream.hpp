#pragma once
// Gzip output whose deflating runs on a worker pool once the output is large.
//
// Up to `serial_limit` bytes are held; a stream closed within that is deflated
// in one go with zlib's own gzip wrapper, the bytes a plain gzip stream at the
// same level gives. Past it the input is cut into pieces of `piece_bytes`,
// each deflated raw on the pool, primed with the 32 KiB before it and ended by
// a sync flush (the last piece finished), so the pieces join into one deflate
// stream of one gzip member; their CRC-32s combine into the trailer. Pieces
// are written in order, at most `pieces_in_flight` at a time.
//
// Failures throw zlib::zlib_error and mark the stream bad, as
// zlib::ozlibstream does; call close() to learn whether the output is whole.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

#include "core/thread_pool.hpp"

namespace korvel {

struct ParallelGzipSettings {
    int level = 1;
    std::size_t serial_limit = std::size_t{2} << 20;
    std::size_t piece_bytes = std::size_t{1} << 19;
    std::size_t pieces_in_flight = 16;
};

// One piece deflated on a worker.
struct DeflatedGzipPiece {
    std::vector<unsigned char> bytes;
    std::uint32_t crc = 0;
    std::size_t length = 0;
    int error = 0;  // a zlib code other than Z_OK when deflating failed
};

class ParallelGzipStreambuf : public std::streambuf {
public:
    // Without a pool the pieces are deflated on the calling thread.
    ParallelGzipStreambuf(std::ostream& output, const ParallelGzipSettings& settings, detail::BoundedThreadPool* pool);
    ~ParallelGzipStreambuf() override;
    ParallelGzipStreambuf(const ParallelGzipStreambuf&) = delete;
    ParallelGzipStreambuf& operator=(const ParallelGzipStreambuf&) = delete;

    // Writes the rest and the trailer and flushes the target; only the first call acts.
    void close();

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    void drain_staging();
    void take(const char* data, std::size_t size);
    void start_pieces();
    void submit_piece(bool last);
    void write_oldest_piece();
    void deflate_held();
    void write_bytes(const void* data, std::size_t size);
    void require_open() const;

    std::ostream& output_;
    ParallelGzipSettings settings_;
    detail::BoundedThreadPool* pool_;
    std::vector<char> staging_;
    std::vector<char> held_;  // serial: everything so far; pieces: the 32 KiB primer, then the current piece
    std::size_t primer_ = 0;
    bool pieces_ = false;
    bool closed_ = false;
    std::deque<std::future<DeflatedGzipPiece>> pending_;
    std::uint32_t crc_ = 0;
    std::uint64_t total_ = 0;
};

class ParallelGzipStream : public std::ostream {
public:
    ParallelGzipStream(std::ostream& output, const ParallelGzipSettings& settings, detail::BoundedThreadPool* pool);
    ~ParallelGzipStream() override;
    void close();

private:
    ParallelGzipStreambuf buf_;
};

}  // namespace korvel
