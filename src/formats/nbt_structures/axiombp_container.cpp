/*
 * Finds the compressed block data in a blueprint file and inflates it. Locating walks the
 * length-prefixed parts in file order, checks each length against the file size and returns a
 * range without reading the data. The gzip member is then inflated either through a stream buffer
 * that pulls steps of up to 64 KiB from that range, or in one go from bytes in memory. Both paths
 * use the same inflater class, which counts its output against the 2 GiB limit and reports
 * truncation. Damaged input is thrown as std::runtime_error.
 */
#include "formats/nbt_structures/axiombp_container.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "nbt/endian_str.hpp"

namespace korvel {
namespace {

constexpr std::size_t kInflateChunk = 64 * 1024;

std::int64_t stream_position(std::istream& in) { return static_cast<std::int64_t>(in.tellg()); }

// A stored length of 2^31 or more turns negative here, which the callers refuse.
std::int32_t read_signed_length(std::istream& in) {
    return static_cast<std::int32_t>(read_u32_be(in));
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

// Deflate expands its input at most about 1,032 times.
constexpr std::uint64_t kDeflateMaxExpansion = 1032;

// The gzip trailer records the inflated size (mod 2^32). Reserving it, as far
// as the input could expand and the bound allows, spares the buffer's growth
// copies, which past 1 GiB held the old and the doubled buffer at once.
std::size_t recorded_inflated_size(std::span<const std::uint8_t> compressed, std::uint64_t bound) {
    if (compressed.size() < 4) return 0;
    const std::uint8_t* tail = compressed.data() + compressed.size() - 4;
    const std::uint64_t recorded = endian::load<std::uint32_t>(tail, endian::little);
    // Only a hint for the reservation: 1000 input bytes with a recorded size of 4000000000 reserve
    // at most 1032000. Where other data follows the member, the last four bytes are not its
    // trailer, and a wrong value changes only how the buffer grows.
    return static_cast<std::size_t>(
        std::min({recorded, std::uint64_t{compressed.size()} * kDeflateMaxExpansion, bound}));
}

// Doubles as a vector would, but never past the bound on inflated data.
void make_room(std::vector<std::uint8_t>& bytes, std::size_t more, std::uint64_t bound) {
    const std::size_t needed = bytes.size() + more;
    if (needed <= bytes.capacity()) return;
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::max(needed, bytes.capacity() * 2), bound)));
}

}  // namespace

std::vector<std::uint8_t> read_bytes_exact(std::istream& in, std::uint64_t count, const std::string& label) {
    // Taken before the read, since a failed stream reports -1. A start of 8 with 2 of 4 bytes read
    // gives offset 10.
    const std::int64_t start = stream_position(in);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    const auto got = static_cast<std::uint64_t>(in.gcount());
    if (got != count) {
        throw std::runtime_error(label + " truncated at file offset " +
                                 std::to_string(static_cast<std::uint64_t>(std::max<std::int64_t>(0, start)) + got));
    }
    return bytes;
}

std::uint32_t read_u32_be(std::istream& in) {
    const std::vector<std::uint8_t> b = read_bytes_exact(in, 4, "AxiomBP header");
    return endian::load<std::uint32_t>(b.data(), endian::big);
}

void skip_sized_part(std::istream& in, std::uint64_t file_size, const std::string& label) {
    const std::int32_t length = read_signed_length(in);
    const std::int64_t position = stream_position(in);
    if (length < 0) throw std::runtime_error(label + " length is invalid at header offset " + decimal(position - 4));
    // The order matters: position is known to lie from 0 to file_size before the subtraction,
    // which would otherwise wrap. With 100 bytes in the file and position 8, a length of 92 passes
    // and 93 fails.
    if (position < 0 || static_cast<std::uint64_t>(position) > file_size ||
        static_cast<std::uint64_t>(length) > file_size - static_cast<std::uint64_t>(position)) {
        throw std::runtime_error(label + " truncated at file offset " + decimal(std::max<std::int64_t>(0, position)));
    }
    // A file seek past the end can succeed, so the size check above is what catches a short part.
    in.seekg(length, std::ios::cur);
    if (!in) throw std::runtime_error(label + " seek failed");
}

// With 10 bytes of metadata and 20 of thumbnail, the lengths stand at offsets 4, 18 and 42 and the
// returned offset is 46.
AxiomBpBlockData locate_axiombp_block_data(std::istream& in, std::uint64_t file_size) {
    if (read_u32_be(in) != kAxiomBpMagic) throw std::runtime_error("invalid AxiomBP magic at offset 0");
    skip_sized_part(in, file_size, "AxiomBP metadata");
    skip_sized_part(in, file_size, "AxiomBP thumbnail");
    const std::int32_t length = read_signed_length(in);
    const std::int64_t position = stream_position(in);
    if (length < 0 || position < 0 || static_cast<std::uint64_t>(position) > file_size ||
        static_cast<std::uint64_t>(length) > file_size - static_cast<std::uint64_t>(position)) {
        throw std::runtime_error("AxiomBP block data length is invalid at header offset " +
                                 decimal(position < 4 ? 0 : position - 4));
    }
    return AxiomBpBlockData{position, static_cast<std::uint64_t>(length)};
}

GzipMemberInflater::GzipMemberInflater() {
    // 15 asks for the largest window and 16 makes zlib expect gzip framing.
    if (inflateInit2(&stream_, 15 + 16) != Z_OK) throw std::runtime_error("AxiomBP gzip initialization failed");
}

GzipMemberInflater::~GzipMemberInflater() { inflateEnd(&stream_); }

void GzipMemberInflater::give(std::span<const std::uint8_t> input) {
    // The container's length field is a signed 32-bit value, so any input fits zlib's counter.
    stream_.next_in = const_cast<Bytef*>(input.data());
    stream_.avail_in = static_cast<uInt>(input.size());
}

std::size_t GzipMemberInflater::inflate_into(std::span<std::uint8_t> out, bool input_ended) {
    if (ended_) return 0;
    stream_.next_out = out.data();
    stream_.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream_, Z_NO_FLUSH);
    const std::size_t produced = out.size() - stream_.avail_out;
    // A call that made output is not starved: those bytes are returned first, and truncation shows
    // on the next call.
    const bool starved = stream_.avail_in == 0 && (result == Z_BUF_ERROR || (result == Z_OK && produced == 0));
    // No progress with all input consumed: the member ends before its trailer.
    if (starved && input_ended) {
        throw std::runtime_error("AxiomBP gzip is truncated at compressed offset " + std::to_string(stream_.total_in));
    }
    // zlib can go on after this code once it gets more input, so 0 asks the caller for some and
    // does not mean the end.
    if (result == Z_BUF_ERROR && stream_.avail_in == 0) return 0;
    if (result != Z_OK && result != Z_STREAM_END) {
        throw std::runtime_error("AxiomBP gzip failed at compressed offset " + std::to_string(stream_.total_in));
    }
    produced_ += produced;
    if (produced_ > kAxiomBpMaxInflated) throw std::runtime_error("AxiomBP gzip output exceeds 2 GiB");
    // zlib reports the end only after the trailer's checksum and size have matched.
    ended_ = result == Z_STREAM_END;
    return produced;
}

AxiomBpBlockDataStreamBuf::AxiomBpBlockDataStreamBuf(std::istream& file, const AxiomBpBlockData& range)
    : compressed_(file, range.offset, range.length, "AxiomBP block data") {
    setg(output_.data(), output_.data(), output_.data());
}

AxiomBpBlockDataStreamBuf::int_type AxiomBpBlockDataStreamBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    try {
        return inflate_more();
    } catch (...) {
        failed_ = true;
        throw;
    }
}

AxiomBpBlockDataStreamBuf::int_type AxiomBpBlockDataStreamBuf::inflate_more() {
    // A round may make no bytes, for instance while the gzip header is read, so the loop runs
    // until there is output. End of stream is returned only after a complete member; a short one
    // throws from the inflater.
    while (!inflater_.ended()) {
        if (inflater_.wants_input() && !input_ended_) {
            const std::streamsize got = compressed_.sgetn(reinterpret_cast<char*>(input_.data()), kStep);
            input_ended_ = got <= 0;
            if (!input_ended_) inflater_.give(std::span(input_.data(), static_cast<std::size_t>(got)));
        }
        const std::size_t made =
            inflater_.inflate_into(std::span(reinterpret_cast<std::uint8_t*>(output_.data()), kStep), input_ended_);
        if (made > 0) {
            setg(output_.data(), output_.data(), output_.data() + made);
            return traits_type::to_int_type(*gptr());
        }
    }
    return traits_type::eof();
}

// Each round marks the buffered bytes as read; otherwise underflow would return the same byte
// again and again.
void AxiomBpBlockDataStreamBuf::finish() {
    while (underflow() != traits_type::eof()) setg(output_.data(), egptr(), egptr());
}

void AxiomBpBlockDataStreamBuf::finish_after_failure() {
    if (!failed_) finish();
}

std::vector<std::uint8_t> inflate_gzip_bytes(std::span<const std::uint8_t> compressed, std::uint64_t budget) {
    const std::uint64_t bound = std::min(budget, kAxiomBpMaxInflated);
    GzipMemberInflater inflater;
    inflater.give(compressed);
    std::vector<std::uint8_t> inflated;
    inflated.reserve(recorded_inflated_size(compressed, bound));
    std::array<std::uint8_t, kInflateChunk> chunk;
    while (!inflater.ended()) {
        const std::size_t produced = inflater.inflate_into(chunk, true);
        // Tested while the bytes are still in the chunk, so no more than the budget is ever
        // stored; a total equal to it passes.
        if (inflated.size() + produced > budget) throw std::runtime_error("AxiomBP gzip output exceeds soft_memory_budget");
        make_room(inflated, produced, bound);
        inflated.insert(inflated.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(produced));
    }
    return inflated;
}

}  // namespace korvel
