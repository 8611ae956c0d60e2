#pragma once
// The compressed side of a BDX container being written: "BD@" and one Brotli
// stream at quality 6, compressed as the command bytes are put, through
// bounded buffers. Full input chunks are queued, a bounded number of them,
// for one worker that compresses and writes them in turn while the caller
// fills the next, in the same pieces as on one thread, so the bytes do not
// depend on the timing. Large spans may be lent instead of copied: the
// worker compresses them where they are, in pieces no longer than a chunk
// (the encoder sizes its tables by the first piece it is handed, so the
// bytes stay those of the copied stream). Every failure is thrown as a
// runtime error.
#include <brotli/encode.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <vector>

#include "core/thread_pool.hpp"
#include "formats/bdx/brotli_stream_buffer.hpp"

namespace korvel {

class BdxBrotliWriter {
public:
    // The most bytes one `reserve` may ask for.
    static constexpr std::size_t kMaxReserve = 4096;

    // out is open and holds the signature; at most `queued_chunks` (at
    // least 1) full chunks wait for the worker. More than `decoded_limit`
    // bytes put fail, so that no file is written that cannot be read back.
    BdxBrotliWriter(std::ostream& out, std::uint64_t input_chunk, std::size_t queued_chunks = 1,
                    std::uint64_t decoded_limit = kBdxDecodedLimit);
    BdxBrotliWriter(const BdxBrotliWriter&) = delete;
    BdxBrotliWriter& operator=(const BdxBrotliWriter&) = delete;
    // Waits for the chunks in flight; the stream stays unfinished.
    ~BdxBrotliWriter();

    void put_u8(std::uint8_t byte);
    void put_bytes(std::span<const std::uint8_t> bytes);
    // Room for up to `count` (at most kMaxReserve) bytes after those put so
    // far: the caller writes them at the returned address and hands the end
    // of what it wrote to `commit` before putting anything else.
    std::uint8_t* reserve(std::size_t count);
    void commit(const std::uint8_t* end);
    // Like put_bytes, but the bytes, when long, are only lent: they must stay
    // unchanged and alive until a task queued by `after_lent` runs.
    void put_lent(std::span<const std::uint8_t> bytes);
    // Runs `done` on the worker once the bytes lent so far are compressed
    // (also when that failed), or here at once when nothing waits.
    void after_lent(std::function<void()> done);
    // Waits for every queued task; failures stay for `finish` to report.
    void wait_for_queued();
    // Completes the Brotli stream and flushes the file stream.
    void finish();

private:
    void compress(std::span<const std::uint8_t> input, BrotliEncoderOperation operation);
    void compress_full_chunk();
    // Queues the first `count` bytes of `pending`, keeping the rest.
    void queue_pending(std::size_t count);
    // Queues a task for the worker once the queue has room.
    void queue(std::function<void()> task);
    // Takes finished tasks off the queue, waiting while it is full.
    void wait_for_room();
    // An input buffer for `pending`.
    std::vector<std::uint8_t> spare_buffer();
    // Rethrows what a chunk in flight failed with.
    void wait_for_oldest();
    void write_encoded(std::size_t count);

    std::ostream& out;
    std::size_t input_chunk;
    // Bytes not yet compressed: `filled` of them, at most `input_chunk`
    // between calls; the room beyond serves `reserve`. The stream is handed
    // to the encoder in pieces of exactly `input_chunk` bytes.
    std::vector<std::uint8_t> pending;
    std::size_t filled = 0;
    std::size_t queued_chunks;
    std::uint64_t decoded_limit;
    // Bytes handed to the encoder so far; only the worker adds to it while
    // chunks are in flight.
    std::uint64_t compressed_input = 0;
    // Buffers of compressed chunks, returned by the worker.
    std::mutex spare_mutex;
    std::vector<std::vector<std::uint8_t>> spares;
    // The worker owns `encoded` and the encoder while chunks are in flight.
    std::vector<std::uint8_t> encoded;
    std::unique_ptr<BrotliEncoderState, void (*)(BrotliEncoderState*)> encoder;
    bool finished = false;
    // The tasks handed to the worker, oldest first.
    std::deque<std::future<void>> in_flight;
    detail::BoundedThreadPool worker;
};

}  // namespace korvel
