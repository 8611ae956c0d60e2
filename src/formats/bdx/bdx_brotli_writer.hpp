#pragma once
// The compressed side of a BDX container being written: "BD@" and one Brotli
// stream at quality 6, compressed as the command bytes are put, through
// bounded buffers. Each full input chunk is compressed and written by one
// worker while the caller fills the next, in the same pieces as on one
// thread, so the bytes do not depend on the timing. Every failure is thrown
// as a runtime error.
#include <brotli/encode.h>

#include <cstdint>
#include <future>
#include <memory>
#include <ostream>
#include <span>
#include <vector>

#include "core/thread_pool.hpp"

namespace korvel {

class BdxBrotliWriter {
public:
    // The most bytes one `reserve` may ask for.
    static constexpr std::size_t kMaxReserve = 4096;

    // out is open and holds the signature.
    BdxBrotliWriter(std::ostream& out, std::uint64_t input_chunk);
    BdxBrotliWriter(const BdxBrotliWriter&) = delete;
    BdxBrotliWriter& operator=(const BdxBrotliWriter&) = delete;
    // Waits for the chunk in flight; the stream stays unfinished.
    ~BdxBrotliWriter();

    void put_u8(std::uint8_t byte);
    void put_bytes(std::span<const std::uint8_t> bytes);
    // Room for up to `count` (at most kMaxReserve) bytes after those put so
    // far: the caller writes them at the returned address and hands the end
    // of what it wrote to `commit` before putting anything else.
    std::uint8_t* reserve(std::size_t count);
    void commit(const std::uint8_t* end);
    // Completes the Brotli stream and flushes the file stream.
    void finish();

private:
    void compress(std::span<const std::uint8_t> input, BrotliEncoderOperation operation);
    void compress_full_chunk();
    // Rethrows what the chunk in flight failed with.
    void wait_for_worker();
    void write_encoded(std::size_t count);

    std::ostream& out;
    std::size_t input_chunk;
    // Bytes not yet compressed: `filled` of them, at most `input_chunk`
    // between calls; the room beyond serves `reserve`. The stream is handed
    // to the encoder in pieces of exactly `input_chunk` bytes.
    std::vector<std::uint8_t> pending;
    std::size_t filled = 0;
    // The chunk the worker compresses; it owns it and `encoded` until
    // `in_flight` is ready.
    std::vector<std::uint8_t> handed_over;
    std::vector<std::uint8_t> encoded;
    std::unique_ptr<BrotliEncoderState, void (*)(BrotliEncoderState*)> encoder;
    bool finished = false;
    std::future<void> in_flight;
    detail::BoundedThreadPool worker{1, 1};
};

}  // namespace korvel
