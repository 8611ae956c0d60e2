#pragma once
// Decodes one gzip member on several threads. The compressed input is cut
// into chunks; a worker decodes each chunk but the first from the first
// dynamic block header it finds, with an unknown history, until a block ends
// at or after the next chunk's start. Chunks are then chained in order: a
// chunk counts only when it started exactly where the one before it ended,
// its copies out of the unknown history are filled from the output before it
// (on a worker), and any other chunk is decoded again from the true end of
// the one before, with the known history. The member's CRC-32 and length are
// checked at its end. Only chained, fully decoded output is handed out, and
// the last `held_back` bytes of it only once more output or the checked end
// follows, so a stream that turns out bad never handed out more than zlib would.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <span>
#include <vector>

#include "nbt/io/deflate_blocks.hpp"

namespace zlib {

// Runs the inflater's tasks on workers other than the caller's thread; the
// caller backs it with a worker pool of its own.
class inflate_executor {
public:
    virtual ~inflate_executor() = default;
    virtual void submit(std::function<void()> task) = 0;
};

struct parallel_inflate_settings {
    inflate_executor* executor = nullptr;
    std::size_t chunk_bytes = std::size_t{2} << 20;
    // Chunks read and decoded ahead of the output.
    std::size_t chunks_ahead = 8;
    // A chunk whose output would pass this is not decoded in parallel.
    std::size_t max_chunk_output = std::size_t{32} << 20;
    std::size_t held_back = 0;
};

// Memory the inflater may hold with these settings: every chunk in flight with
// its largest 16-bit output.
std::uint64_t parallel_inflate_memory(const parallel_inflate_settings& settings);

class parallel_gzip_inflater {
public:
    enum class state { more, finished, failed };

    // Decodes the gzip member starting at member_start; reads the input from
    // there on the calling thread only.
    parallel_gzip_inflater(std::istream& input, std::streampos member_start, const parallel_inflate_settings& settings);
    ~parallel_gzip_inflater();
    parallel_gzip_inflater(const parallel_gzip_inflater&) = delete;
    parallel_gzip_inflater& operator=(const parallel_gzip_inflater&) = delete;

    // The next piece of output, valid until the next call; empty once the
    // state is no longer `more`.
    std::span<const char> next();
    state status() const noexcept { return state_; }
    // Compressed bytes of the member from its header on, up to the end of the
    // output checked so far (the whole member once finished).
    std::uint64_t compressed_checked() const noexcept { return header_bytes_ + checked_end_; }
    std::uint64_t output_checked() const noexcept { return output_total_; }

private:
    struct chunk;

    bool read_header();
    bool read_next_piece();
    void submit_decode(const std::shared_ptr<chunk>& piece);
    void fill_pipeline();
    bool chain_next();
    bool decode_known(chunk& piece);
    void accept_speculative(const std::shared_ptr<chunk>& piece);
    void accept_known(chunk& piece);
    void remember_history(const std::uint8_t* tail, std::size_t size);
    void recycle(chunk& piece);
    bool gather(std::uint64_t from, std::uint64_t to, std::vector<std::uint8_t>& out);
    bool check_trailer();
    bool settle(chunk& piece);
    void wait_all() noexcept;

    std::istream& input_;
    parallel_inflate_settings settings_;
    std::size_t overlap_;
    state state_ = state::more;
    std::uint64_t header_bytes_ = 0;
    // Compressed bytes read after the header.
    std::uint64_t read_end_ = 0;
    bool input_ended_ = false;
    // Chunks read and not yet chained, in order.
    std::deque<std::shared_ptr<chunk>> ahead_;
    // Chained chunks whose output is not all handed out yet, in order.
    std::deque<std::shared_ptr<chunk>> chained_;
    // Bit offset after the deflate header, where the next chained chunk starts.
    std::uint64_t chain_bit_ = 0;
    bool first_chunk_ = true;
    bool final_block_seen_ = false;
    bool trailer_checked_ = false;
    std::uint64_t checked_end_ = 0;
    // The last 32 KiB of chained output (less at the start).
    std::vector<std::uint8_t> history_;
    std::uint64_t output_total_ = 0;
    std::uint64_t handed_out_ = 0;
    std::uint32_t crc_ = 0;
    std::vector<deflate_blocks::symbol_buffer<std::uint16_t>> spare_symbols_;
};

}  // namespace zlib
