#include "formats/schem/schem_parallel_indices.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>

namespace korvel::schem {
namespace {

// A job's share of a piece: small enough that a slab spreads over the
// workers, large enough that handing it over costs little beside decoding it.
constexpr std::size_t kJobBytes = std::size_t{1} << 18;
// A value takes at most five bytes; four unfinished ones may wait for the next piece.
constexpr std::size_t kLongestUnfinished = 4;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
// Finding the last value end of a word counts its bytes from the top.
static_assert(std::endian::native == std::endian::little);

// The bytes of `high_bits` (each 0x80 or 0) that are 0x80, by summing them
// in the top byte: std::popcount would be a library call on the baseline target.
std::uint64_t count_bytes_with_high_bit(std::uint64_t high_bits) {
    return ((high_bits >> 7) * 0x0101010101010101ull) >> 56;
}

// Where the values of bytes[0, size) that fit `wanted` end.
struct ValueCut {
    std::size_t bytes = 0;
    std::uint64_t values = 0;
};

// Counts the value ends (bytes with the high bit clear) from the start,
// stopping after the wanted-th one or after the last one of the range.
ValueCut cut_values(const std::uint8_t* bytes, std::size_t size, std::uint64_t wanted) {
    ValueCut cut;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        const std::uint64_t ends = count_bytes_with_high_bit(~word & kHighBits);
        if (cut.values + ends >= wanted) break;
        cut.values += ends;
        if (ends != 0) cut.bytes = i + 8 - static_cast<std::size_t>(std::countl_zero(~word & kHighBits) / 8);
    }
    for (; i < size && cut.values < wanted; ++i) {
        if ((bytes[i] & 0x80) == 0) {
            ++cut.values;
            cut.bytes = i + 1;
        }
    }
    return cut;
}

// Decodes the `count` values of a range that ends with a value's last byte;
// false on a value of more than five bytes, past 32 bits or above max.
bool decode_whole_values(const std::uint8_t* bytes, const std::uint8_t* end, std::uint64_t count,
                         std::uint16_t* out, std::uint16_t max) {
    const auto size = static_cast<std::size_t>(end - bytes);
    return !decode_values(bytes, size, count, max, true, IndexWriter{out}).failed;
}

}  // namespace

ParallelIndexDecoder::ParallelIndexDecoder(VarintSource& source, detail::BoundedThreadPool& pool)
    : source_(source), pool_(pool), max_jobs_(2 * std::max<std::size_t>(1, pool.worker_count())) {}

bool ParallelIndexDecoder::next_piece() {
    while (source_.position() == source_.filled()) {
        if (!source_.refill()) return false;
    }
    const std::size_t fresh = source_.filled() - source_.position();
    piece_.size = carry_.size() + fresh;
    piece_.offset = 0;
    piece_.bytes = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[piece_.size]);
    std::copy(carry_.begin(), carry_.end(), piece_.bytes.get());
    std::memcpy(piece_.bytes.get() + carry_.size(), source_.buffer() + source_.position(), fresh);
    source_.set_position(source_.filled());
    carry_.clear();
    return true;
}

bool ParallelIndexDecoder::submit_next(std::uint16_t* out, std::uint64_t wanted, std::uint16_t max,
                                       std::uint64_t& taken) {
    const std::uint8_t* start = piece_.bytes.get() + piece_.offset;
    const std::size_t left = piece_.size - piece_.offset;
    const ValueCut cut = cut_values(start, std::min(left, kJobBytes), wanted);
    if (cut.values == 0) {
        // A window with no value end holds a value too long to be valid;
        // a piece that ends inside a value hands it to the next piece.
        if (left > kLongestUnfinished) return false;
        carry_.assign(start, start + left);
        piece_.offset = piece_.size;
        taken = 0;
        return true;
    }
    // Decoding goes ahead of the pool's other queued work: the caller waits
    // for the whole read, the other work can wait.
    std::shared_ptr<std::uint8_t[]> bytes = piece_.bytes;
    jobs_.push_back(pool_.submit_urgent([bytes = std::move(bytes), start, end = start + cut.bytes, count = cut.values, out, max] {
        return decode_whole_values(start, end, count, out, max);
    }));
    piece_.offset += cut.bytes;
    taken = cut.values;
    return true;
}

bool ParallelIndexDecoder::wait_oldest() {
    std::future<bool> job = std::move(jobs_.front());
    jobs_.pop_front();
    return job.get();
}

bool ParallelIndexDecoder::read_indices(std::span<std::uint16_t> out, std::uint16_t max) {
    bool ok = true;
    std::exception_ptr failure;
    try {
        std::uint64_t at = 0;
        while (ok && at < out.size()) {
            if (piece_.offset == piece_.size && !next_piece()) {
                ok = false;
                break;
            }
            std::uint64_t taken = 0;
            ok = submit_next(out.data() + at, out.size() - at, max, taken);
            at += taken;
            while (ok && jobs_.size() > max_jobs_) ok = wait_oldest();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // No job may outlive the output it writes, whatever way the read ends.
    while (!jobs_.empty()) {
        try {
            ok = wait_oldest() && ok;
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    return ok;
}

bool ParallelIndexDecoder::has_more() {
    if (piece_.offset < piece_.size || !carry_.empty()) return true;
    return source_.position() < source_.filled() || source_.refill();
}

}  // namespace korvel::schem
