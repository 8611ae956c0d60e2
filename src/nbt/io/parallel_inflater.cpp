#include "nbt/io/parallel_inflater.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <future>

#include <isa-l/crc.h>
#include <zlib.h>

#include "nbt/io/deflate_blocks.hpp"

namespace zlib {
namespace {

using deflate_blocks::decode_status;
using deflate_blocks::kWindowBytes;

constexpr std::size_t kMaxOverlap = std::size_t{256} << 10;
constexpr unsigned char kFlagExtra = 4;
constexpr unsigned char kFlagName = 8;
constexpr unsigned char kFlagComment = 16;
// Header CRC and the reserved flags: such members stay with zlib.
constexpr unsigned char kFlagsNotTaken = 0x02 | 0xe0;

bool decoded_whole(decode_status status) { return status == decode_status::ok || status == decode_status::finished; }

std::future<void> run_on(inflate_executor& executor, std::function<void()> work) {
    auto promise = std::make_shared<std::promise<void>>();
    std::future<void> done = promise->get_future();
    executor.submit([promise, work = std::move(work)] {
        try {
            work();
            promise->set_value();
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return done;
}

std::uint32_t crc_of(const std::uint8_t* bytes, std::size_t size) {
    return size == 0 ? 0 : crc32_gzip_refl(0, bytes, size);
}

// Symbols to bytes through the history table; false for a copy from before
// the stream's start (positions below first_known).
bool resolve(const std::uint16_t* symbols, std::size_t count, const std::uint8_t* lookup, std::size_t first_known,
             std::uint8_t* out) {
    if (first_known == 0) {
        for (std::size_t j = 0; j < count; ++j) out[j] = lookup[symbols[j]];
        return true;
    }
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint16_t s = symbols[j];
        if (s >= deflate_blocks::kFirstMarker && std::size_t{s} - deflate_blocks::kFirstMarker < first_known) return false;
        out[j] = lookup[s];
    }
    return true;
}

}  // namespace

struct parallel_gzip_inflater::chunk {
    // Offset of its first byte after the member's header.
    std::uint64_t begin = 0;
    // Its own bytes, then up to overlap_ bytes of the next chunk.
    std::size_t own = 0;
    std::size_t size = 0;
    std::unique_ptr<std::uint8_t[]> bytes;
    bool submitted = false;
    // Decoded with the known history rather than speculatively.
    bool known = false;
    bool found = false;
    // Bit offsets after the header: where decoding started and ended.
    std::uint64_t first_bit = 0;
    std::uint64_t end_bit = 0;
    decode_status status = decode_status::bad_data;
    std::future<void> decoded;
    deflate_blocks::symbol_buffer<std::uint16_t> symbols;
    deflate_blocks::symbol_buffer<std::uint8_t> known_bytes;
    std::size_t known_history = 0;
    // Byte of every symbol value, for the speculative output.
    std::vector<std::uint8_t> lookup;
    std::size_t first_known = 0;
    bool resolved_ok = true;
    // Taken by whoever fills the markers in first: the worker given the task
    // or the caller once it needs the output and the task has not started.
    std::atomic<bool> resolve_taken{false};
    std::future<void> resolved;
    const std::uint8_t* output = nullptr;
    std::size_t output_size = 0;
    std::size_t handed = 0;
    std::uint32_t crc = 0;
    bool crc_added = false;

    std::span<const std::uint8_t> input() const { return {bytes.get(), size}; }

    // Fills the markers in, in place, and takes the output's CRC.
    void resolve_output() {
        if (resolve_taken.exchange(true)) return;
        auto* out = reinterpret_cast<std::uint8_t*>(symbols.data());
        resolved_ok = resolve(symbols.data() + kWindowBytes, output_size, lookup.data(), first_known, out);
        if (resolved_ok) crc = crc_of(out, output_size);
    }

    // From the first dynamic block header on, with the history unknown; a
    // header that leads to bad data was a false one, so the search goes on.
    void decode_speculatively(std::size_t max_output) {
        const std::uint64_t stop = std::uint64_t{8} * own;
        std::uint64_t from = 0;
        while (std::optional<std::uint64_t> start = deflate_blocks::find_dynamic_block(input(), from, stop)) {
            deflate_blocks::put_unknown_history(symbols);
            const deflate_blocks::decode_result result =
                deflate_blocks::decode_blocks(input(), *start, stop, symbols, max_output + kWindowBytes);
            first_bit = std::uint64_t{8} * begin + *start;
            end_bit = std::uint64_t{8} * begin + result.end_bit;
            status = result.status;
            found = decoded_whole(status);
            if (status != decode_status::bad_data) break;
            from = *start + 1;
        }
        if (!found) symbols.clear();
    }

    // The member's first chunk, from its first block with an empty history.
    void decode_first(std::size_t max_output) {
        const deflate_blocks::decode_result result =
            deflate_blocks::decode_blocks(input(), 0, std::uint64_t{8} * own, known_bytes, max_output);
        end_bit = result.end_bit;
        status = result.status;
        found = decoded_whole(status);
    }
};

std::uint64_t parallel_inflate_memory(const parallel_inflate_settings& settings) {
    const std::uint64_t per_chunk =
        settings.chunk_bytes + std::min(settings.chunk_bytes, kMaxOverlap) + 2 * (settings.max_chunk_output + kWindowBytes);
    // The chunks ahead, the one being chained and the one being handed out.
    return per_chunk * (std::max<std::size_t>(settings.chunks_ahead, 2) + 2);
}

parallel_gzip_inflater::parallel_gzip_inflater(std::istream& input, std::streampos member_start,
                                               const parallel_inflate_settings& settings)
    : input_(input), settings_(settings), overlap_(std::min(settings.chunk_bytes, kMaxOverlap)) {
    settings_.chunk_bytes = std::max<std::size_t>(settings_.chunk_bytes, 1);
    settings_.chunks_ahead = std::max<std::size_t>(settings_.chunks_ahead, 2);
    input_.clear();
    input_.seekg(member_start);
    if (settings_.executor == nullptr || input_.fail() || !read_header()) state_ = state::failed;
}

parallel_gzip_inflater::~parallel_gzip_inflater() { wait_all(); }

void parallel_gzip_inflater::wait_all() noexcept {
    for (const auto* list : {&ahead_, &chained_}) {
        for (const std::shared_ptr<chunk>& piece : *list) {
            if (piece->decoded.valid()) piece->decoded.wait();
            if (piece->resolved.valid()) piece->resolved.wait();
        }
    }
}

bool parallel_gzip_inflater::read_header() {
    unsigned char head[10];
    if (!input_.read(reinterpret_cast<char*>(head), sizeof(head))) return false;
    if (head[0] != 0x1f || head[1] != 0x8b || head[2] != 8 || (head[3] & kFlagsNotTaken) != 0) return false;
    header_bytes_ = sizeof(head);
    if (head[3] & kFlagExtra) {
        unsigned char length[2];
        if (!input_.read(reinterpret_cast<char*>(length), 2)) return false;
        const std::size_t extra = length[0] | (std::size_t{length[1]} << 8);
        std::vector<char> skipped(extra);
        if (!input_.read(skipped.data(), static_cast<std::streamsize>(extra))) return false;
        header_bytes_ += 2 + extra;
    }
    for (const unsigned char flag : {kFlagName, kFlagComment}) {
        if (!(head[3] & flag)) continue;
        for (;;) {
            const int c = input_.get();
            if (c == std::char_traits<char>::eof()) return false;
            ++header_bytes_;
            if (c == 0) break;
        }
    }
    return true;
}

std::span<const char> parallel_gzip_inflater::next() {
    try {
        while (state_ == state::more) {
            if (!chained_.empty()) {
                chunk& front = *chained_.front();
                if (!settle(front)) break;
                const std::uint64_t safe = trailer_checked_ ? output_total_
                                           : output_total_ > settings_.held_back ? output_total_ - settings_.held_back
                                                                                 : 0;
                const std::uint64_t room = safe > handed_out_ ? safe - handed_out_ : 0;
                const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(front.output_size - front.handed, room));
                if (piece > 0) {
                    const auto* at = reinterpret_cast<const char*>(front.output + front.handed);
                    front.handed += piece;
                    handed_out_ += piece;
                    return {at, piece};
                }
                if (front.handed == front.output_size) {
                    recycle(front);
                    chained_.pop_front();
                    continue;
                }
            }
            if (trailer_checked_) {
                state_ = state::finished;
                return {};
            }
            if (!chain_next()) break;
        }
    } catch (...) {
        // Any failure, memory included, goes back to the sequential decoder.
    }
    if (state_ == state::more) state_ = state::failed;
    return {};
}

bool parallel_gzip_inflater::read_next_piece() {
    auto piece = std::make_shared<chunk>();
    piece->begin = read_end_;
    piece->bytes = std::make_unique_for_overwrite<std::uint8_t[]>(settings_.chunk_bytes + overlap_);
    input_.read(reinterpret_cast<char*>(piece->bytes.get()), static_cast<std::streamsize>(settings_.chunk_bytes));
    const auto got = static_cast<std::size_t>(input_.gcount());
    if (got < settings_.chunk_bytes) input_ended_ = true;
    read_end_ += got;
    if (!ahead_.empty() && !ahead_.back()->submitted) {
        chunk& before = *ahead_.back();
        const std::size_t copied = std::min(overlap_, got);
        std::memcpy(before.bytes.get() + before.own, piece->bytes.get(), copied);
        before.size += copied;
        submit_decode(ahead_.back());
    }
    if (got == 0) return false;
    piece->own = got;
    piece->size = got;
    ahead_.push_back(piece);
    if (input_ended_) submit_decode(piece);
    return true;
}

void parallel_gzip_inflater::submit_decode(const std::shared_ptr<chunk>& piece) {
    piece->submitted = true;
    piece->known = first_chunk_;
    first_chunk_ = false;
    if (!piece->known) {
        if (spare_symbols_.empty()) {
            piece->symbols.reserve_more(kWindowBytes + std::min(settings_.max_chunk_output, 3 * settings_.chunk_bytes));
        } else {
            piece->symbols = std::move(spare_symbols_.back());
            spare_symbols_.pop_back();
        }
    }
    const std::size_t max_output = settings_.max_chunk_output;
    piece->decoded = run_on(*settings_.executor, [piece, max_output] {
        if (piece->known) {
            piece->decode_first(max_output);
        } else {
            piece->decode_speculatively(max_output);
        }
    });
}

void parallel_gzip_inflater::fill_pipeline() {
    while (!input_ended_ && ahead_.size() < settings_.chunks_ahead) read_next_piece();
}

// Chains the next chunk: its speculative output when it started where the
// chain ended, else a decode from there with the known history.
bool parallel_gzip_inflater::chain_next() {
    fill_pipeline();
    if (ahead_.empty()) return false;  // the input ended inside the member
    const std::shared_ptr<chunk> piece = ahead_.front();
    if (!piece->submitted) submit_decode(piece);
    piece->decoded.get();
    if (piece->found && (piece->known || piece->first_bit == chain_bit_)) {
        if (piece->known) {
            accept_known(*piece);
        } else {
            accept_speculative(piece);
        }
    } else if (!decode_known(*piece)) {
        return false;
    }
    if (piece->status == decode_status::bad_data) return false;  // a copy from before the stream's start
    chained_.push_back(piece);
    chain_bit_ = piece->end_bit;
    checked_end_ = chain_bit_ / 8;
    const bool last = piece->status == decode_status::finished;
    if (last && !check_trailer()) return false;
    ahead_.pop_front();
    piece->bytes.reset();
    return true;
}

// The rare road, on the calling thread: from where the chain ended, with the
// known history, reading on when a block goes past the bytes at hand.
bool parallel_gzip_inflater::decode_known(chunk& piece) {
    piece.known = true;
    piece.symbols = {};
    piece.known_bytes.clear();
    piece.known_bytes.append(history_.data(), history_.size());
    piece.known_history = history_.size();
    const std::uint64_t stop = std::uint64_t{8} * (piece.begin + piece.own);
    if (chain_bit_ >= stop) {
        piece.end_bit = chain_bit_;
        piece.status = decode_status::ok;
        accept_known(piece);
        return true;
    }
    const std::uint64_t from = chain_bit_ / 8;
    std::uint64_t to = piece.begin + piece.size;
    std::vector<std::uint8_t> bytes;
    for (;;) {
        const bool complete = gather(from, to, bytes);
        piece.known_bytes.set_size(piece.known_history);
        const deflate_blocks::decode_result result = deflate_blocks::decode_blocks(
            bytes, chain_bit_ - 8 * from, stop - 8 * from, piece.known_bytes, settings_.max_chunk_output + piece.known_history);
        if (result.status == decode_status::out_of_input && complete) {
            to = from + 2 * (to - from);
            continue;
        }
        if (!decoded_whole(result.status)) return false;
        piece.end_bit = 8 * from + result.end_bit;
        piece.status = result.status;
        accept_known(piece);
        return true;
    }
}

void parallel_gzip_inflater::accept_known(chunk& piece) {
    piece.output = piece.known_bytes.data() + piece.known_history;
    piece.output_size = piece.known_bytes.size() - piece.known_history;
    piece.crc = crc_of(piece.output, piece.output_size);
    const std::size_t tail = std::min(piece.output_size, kWindowBytes);
    remember_history(piece.output + piece.output_size - tail, tail);
    output_total_ += piece.output_size;
}

// The history goes into a table of every symbol value; the tail that becomes
// the next history is resolved here, the rest by a worker, in place.
void parallel_gzip_inflater::accept_speculative(const std::shared_ptr<chunk>& piece) {
    piece->lookup.resize(deflate_blocks::kFirstMarker + kWindowBytes);
    for (std::size_t s = 0; s < deflate_blocks::kFirstMarker; ++s) piece->lookup[s] = static_cast<std::uint8_t>(s);
    piece->first_known = kWindowBytes - history_.size();
    std::copy(history_.begin(), history_.end(), piece->lookup.begin() + deflate_blocks::kFirstMarker + piece->first_known);
    const std::size_t count = piece->symbols.size() - kWindowBytes;
    const std::uint16_t* symbols = piece->symbols.data() + kWindowBytes;
    const std::size_t tail = std::min(count, kWindowBytes);
    std::vector<std::uint8_t> tail_bytes(tail);
    if (!resolve(symbols + count - tail, tail, piece->lookup.data(), piece->first_known, tail_bytes.data())) {
        piece->status = decode_status::bad_data;
        return;
    }
    remember_history(tail_bytes.data(), tail);
    piece->output = reinterpret_cast<const std::uint8_t*>(piece->symbols.data());
    piece->output_size = count;
    output_total_ += count;
    piece->resolved = run_on(*settings_.executor, [piece] { piece->resolve_output(); });
}

// Output buffers go again to later chunks: fresh memory costs more to
// touch than decoding into it.
void parallel_gzip_inflater::recycle(chunk& piece) {
    if (piece.symbols.capacity() == 0 || spare_symbols_.size() > settings_.chunks_ahead) return;
    piece.symbols.clear();
    spare_symbols_.push_back(std::move(piece.symbols));
}

void parallel_gzip_inflater::remember_history(const std::uint8_t* tail, std::size_t size) {
    history_.insert(history_.end(), tail, tail + size);
    if (history_.size() > kWindowBytes) history_.erase(history_.begin(), history_.end() - kWindowBytes);
}

// Bytes [from, to) after the header from the chunks not yet chained, reading
// more pieces as needed; false when the input ended first.
bool parallel_gzip_inflater::gather(std::uint64_t from, std::uint64_t to, std::vector<std::uint8_t>& out) {
    out.clear();
    std::size_t index = 0;
    while (from < to) {
        if (index == ahead_.size()) {
            if (input_ended_) return false;
            read_next_piece();
            continue;
        }
        const chunk& piece = *ahead_[index++];
        const std::uint64_t end = piece.begin + piece.own;
        if (from >= end || from < piece.begin) continue;
        const std::uint64_t last = std::min(end, to);
        out.insert(out.end(), piece.bytes.get() + (from - piece.begin), piece.bytes.get() + (last - piece.begin));
        from = last;
    }
    return true;
}

// The 8 bytes after the final block: CRC-32 and length of the output.
bool parallel_gzip_inflater::check_trailer() {
    const std::uint64_t at = (chain_bit_ + 7) / 8;
    std::vector<std::uint8_t> trailer;
    if (!gather(at, at + 8, trailer)) return false;
    for (const std::shared_ptr<chunk>& piece : chained_)
        if (!settle(*piece)) return false;
    std::uint32_t crc = 0;
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) {
        crc = (crc << 8) | trailer[static_cast<std::size_t>(i)];
        length = (length << 8) | trailer[static_cast<std::size_t>(i) + 4];
    }
    if (crc != crc_ || length != static_cast<std::uint32_t>(output_total_)) return false;
    checked_end_ = at + 8;
    trailer_checked_ = true;
    return true;
}

// Waits for a chained chunk's output and adds its CRC, in chain order.
bool parallel_gzip_inflater::settle(chunk& piece) {
    // A task still queued behind later chunks' decoding would hold the output up.
    if (piece.resolved.valid()) {
        piece.resolve_output();
        piece.resolved.get();
    }
    if (!piece.resolved_ok) return false;
    if (!piece.crc_added) {
        crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, piece.crc, static_cast<z_off_t>(piece.output_size)));
        piece.crc_added = true;
    }
    return true;
}

}  // namespace zlib
