// The parallel gzip decoder against zlib: the block decoder and the header
// search on streams zlib wrote, then whole streams read through the inflating
// stream switched to parallel decoding, which must end exactly as the
// sequential stream does (bytes, failure, counters, input position).
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/pool_inflate_executor.hpp"
#include "nbt/io/deflate_blocks.hpp"
#include "nbt/io/izlibstream.hpp"

namespace parallel_inflate_test {

using Bytes = std::string;
using zlib::deflate_blocks::decode_status;

// Palette indices as LEB128 varints, mostly small with runs, like Schem block data.
Bytes varint_blocks(std::size_t size, std::uint32_t seed) {
    Bytes out;
    std::uint32_t x = seed;
    std::uint32_t value = 0;
    while (out.size() < size) {
        // A linear congruential step that wraps modulo 2^32, so a seed gives the same data on
        // every platform.
        x = x * 1664525u + 1013904223u;
        // The top four bits draw a new value in 9 of 16 cases and otherwise repeat the last one,
        // which makes the runs. Of the 18 top-five-bit patterns that draw, 4 use the range 300,
        // whose values from 128 up need two bytes.
        if ((x >> 28) < 9) value = (x >> 8) % ((x >> 27) < 4 ? 300 : 20);
        std::uint32_t v = value;
        do {
            // Low seven bits first, with the high bit set while more follow: 200 gives 0xC8 and
            // then 0x01. The do loop lets value 0 still write one byte.
            out += static_cast<char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
            v >>= 7;
        } while (v != 0);
    }
    // The last varint may run one byte over, so the result is cut to size, possibly in the middle
    // of a varint.
    out.resize(size);
    return out;
}

struct Segment {
    Bytes plain;
    int level;
    int strategy;
};

// One gzip member written by zlib, each segment with its own level and
// strategy (level 0 gives stored blocks, Z_FIXED fixed ones).
Bytes gzip_of(const std::vector<Segment>& segments) {
    // Zeroing the struct leaves the allocator fields null, which zlib takes as a request for its
    // default ones.
    z_stream z{};
    // 31 is a window of 15 bits plus 16, which asks zlib for a gzip wrapper. front() needs at
    // least one segment.
    EXPECT_EQ(deflateInit2(&z, segments.front().level, Z_DEFLATED, 31, 8, segments.front().strategy), Z_OK);
    Bytes out;
    char buffer[65536];
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) {
            // deflateParams may first compress pending input under the old settings, so it needs
            // output space of its own, and what it writes must be kept in order before the next
            // segment.
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof(buffer);
            EXPECT_EQ(deflateParams(&z, segments[i].level, segments[i].strategy), Z_OK);
            out.append(buffer, sizeof(buffer) - z.avail_out);
        }
        // The cast is for zlib's non-const input pointer; deflate reads the input and does not
        // write to it.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(segments[i].plain.data()));
        z.avail_in = static_cast<uInt>(segments[i].plain.size());
        // Only the last segment finishes the stream, which keeps all segments in one member.
        // Output still pending after an earlier segment comes out in later calls.
        const int flush = i + 1 == segments.size() ? Z_FINISH : Z_NO_FLUSH;
        int ret = Z_OK;
        // The body runs at least once, so even an empty plain text yields a header, an empty block
        // and a trailer.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof(buffer);
            ret = deflate(&z, flush);
            out.append(buffer, sizeof(buffer) - z.avail_out);
        } while (z.avail_in > 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
    }
    deflateEnd(&z);
    return out;
}

Bytes gzip_of(const Bytes& plain, int level) { return gzip_of({{plain, level, Z_DEFAULT_STRATEGY}}); }

Bytes plain_of(const std::vector<Segment>& segments) {
    Bytes plain;
    for (const Segment& s : segments) plain += s.plain;
    return plain;
}

// The deflate body of a member with a plain 10-byte header.
std::span<const std::uint8_t> body_of(const Bytes& member) {
    // Skips 10 header bytes and leaves off the 8 of the trailer (CRC and length): a member of 1000
    // bytes has a body of 982. The span points into member, which must outlive it.
    return {reinterpret_cast<const std::uint8_t*>(member.data()) + 10, member.size() - 18};
}

// A source that cannot seek: it leaves the seek functions at their defaults, which report failure,
// so a reader cannot hand back input it took too much of. It reads straight from the caller's
// bytes, which must outlive it.
class ForwardOnly final : public std::streambuf {
public:
    explicit ForwardOnly(const Bytes& bytes) {
        char* begin = const_cast<char*>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }
};

struct Reading {
    std::size_t chunk_bytes = 0;  // 0: sequential
    // How many plain bytes are read sequentially first, so that parallel decoding has to take over
    // in mid-stream.
    std::size_t read_before_switch = 0;
    std::size_t bufsize = 4096;
    bool forward_only = false;
};

// How a read of the whole stream ends: failure text, counters, input position and the bytes.
std::string outcome(const Bytes& input, const Reading& reading, zlib::inflate_executor& executor) {
    std::istringstream seekable(input);
    ForwardOnly forward_buffer(input);
    std::istream forward(&forward_buffer);
    std::istream& source = reading.forward_only ? forward : seekable;
    // 32 + 15 lets zlib detect gzip or zlib from the header, with a 32 KiB window.
    zlib::inflate_streambuf buffer(source, reading.bufsize, 32 + 15);
    std::istream in(&buffer);
    // Without this, in.read() would swallow the zlib_error and only set badbit, and its text could
    // not be compared.
    in.exceptions(std::ios::badbit);
    Bytes got;
    std::string ending = "eof";
    try {
        got.resize(reading.read_before_switch);
        in.read(got.data(), static_cast<std::streamsize>(got.size()));
        // A stream shorter than the request leaves got too long: 5000 asked and 3000 delivered
        // shrinks it to 3000.
        got.resize(static_cast<std::size_t>(in.gcount()));
        if (reading.chunk_bytes != 0) {
            zlib::parallel_inflate_settings settings;
            settings.executor = &executor;
            settings.chunk_bytes = reading.chunk_bytes;
            settings.chunks_ahead = 3;
            // 1 MiB for each chunk; the long run of one letter in the generated streams goes past
            // it.
            settings.max_chunk_output = 1 << 20;
            buffer.decode_in_parallel(settings);
        }
        // An odd size that does not line up with the buffer or chunk sizes, so reads end at ever
        // different places within them.
        char piece[777];
        while (in.read(piece, sizeof(piece)) || in.gcount() > 0) got.append(piece, static_cast<std::size_t>(in.gcount()));
    } catch (const zlib::zlib_error& e) {
        ending = e.what();
    }
    std::string text = ending + " | in " + std::to_string(buffer.compressed_consumed()) + " | produced " +
                       std::to_string(buffer.decompressed_produced()) + (buffer.at_stream_end() ? " | end" : "");
    if (!reading.forward_only) {
        // Seeking by 0 from the current place reports the position without moving it. This shows
        // whether a decoder that read ahead left the input where the sequential one does.
        text += " | input at " + std::to_string(seekable.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in)) +
                (seekable.eof() ? " eof" : "");
    }
    // The decoded bytes go last because they may contain the separator themselves;
    // without_position() then meets the real label first.
    return text + " | " + std::to_string(got.size()) + " bytes " + got;
}

std::string without_position(const std::string& text) {
    // Cuts from the label to the next separator; at + 3 steps over the label's own. "eof | in 20 |
    // input at 20 | 5 bytes hello" becomes "eof | in 20 | 5 bytes hello".
    const std::size_t at = text.find(" | input at ");
    return at == std::string::npos ? text : text.substr(0, at) + text.substr(text.find(" | ", at + 3));
}

// Parallel at several chunk sizes and switch points must end as the
// sequential seekable stream does, and, but for the input position, as zlib alone.
void expect_engines_agree(const Bytes& input, const std::vector<std::size_t>& chunk_sizes, const char* name,
                          const std::vector<std::size_t>& switch_points = {0, 1, 5000}) {
    // Shared by all readings. The sequential ones receive it too, but with chunk_bytes 0 they do
    // not put it to use.
    korvel::detail::PoolInflateExecutor executor(3, 64);
    // A read that fails drops what it took, so each side reads in the same steps.
    for (const std::size_t before : switch_points) {
        // The baseline for this switch point: the same read steps, but without the switch.
        const std::string sequential = outcome(input, {.read_before_switch = before}, executor);
        EXPECT_EQ(without_position(sequential),
                  outcome(input, {.read_before_switch = before, .forward_only = true}, executor))
            << name;
        for (const std::size_t chunk : chunk_sizes) {
            EXPECT_EQ(sequential, outcome(input, {.chunk_bytes = chunk, .read_before_switch = before}, executor))
                << name << " chunk " << chunk << " switched after " << before;
        }
    }
}

Bytes flip_bits(Bytes b, std::size_t at, unsigned char mask) {
    b[at] = static_cast<char>(b[at] ^ mask);
    return b;
}

}  // namespace parallel_inflate_test

using namespace parallel_inflate_test;

TEST(DeflateBlocks, DecodesWhatZlibWroteFromTheFirstBlock) {
    const Bytes data = varint_blocks(300000, 1);
    // One stream for each kind of block, then one that changes kind midway; its parts of 90000,
    // 70000, 50000 and 90000 bytes join up to the full data again.
    const std::vector<std::vector<Segment>> streams = {
        {{data, 1, Z_DEFAULT_STRATEGY}},
        {{data, 6, Z_DEFAULT_STRATEGY}},
        {{data, 9, Z_DEFAULT_STRATEGY}},
        {{data, 6, Z_FIXED}},
        {{data, 0, Z_DEFAULT_STRATEGY}},
        {{data.substr(0, 90000), 1, Z_DEFAULT_STRATEGY},
         {data.substr(90000, 70000), 0, Z_DEFAULT_STRATEGY},
         {data.substr(160000, 50000), 6, Z_FIXED},
         {data.substr(210000), 9, Z_HUFFMAN_ONLY}},
    };
    for (const auto& segments : streams) {
        const Bytes member = gzip_of(segments);
        zlib::deflate_blocks::symbol_buffer<std::uint8_t> bytes;
        // Starts at bit 0 with the largest possible end bit, so the final block is what ends the
        // decoding. The output limit of 1 << 30 is far above the 300000 bytes expected.
        const auto result = zlib::deflate_blocks::decode_blocks(body_of(member), 0, ~std::uint64_t{0}, bytes, 1u << 30);
        EXPECT_EQ(result.status, decode_status::finished);
        EXPECT_EQ(Bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size()), plain_of(segments));
        // The final block may end inside a byte, so the bit count is rounded up: 8001 bits fill
        // 1001 bytes. The body must be used up to its last byte.
        EXPECT_EQ((result.end_bit + 7) / 8, body_of(member).size());
    }
}

// From every header the search finds at a true block boundary, the decode
// with an unknown history, filled in from the true output, is the stream's rest.
TEST(DeflateBlocks, SpeculativeDecodeFromAFoundHeaderFillsInToTheStream) {
    const Bytes data = varint_blocks(400000, 2);
    const Bytes member = gzip_of(data, 1);
    const auto body = body_of(member);
    int checked = 0;
    // Start offsets are in bytes while the decoder counts bits, hence the factor 8 below.
    for (std::uint64_t from = 0; from < body.size(); from += 9973) {
        const std::optional<std::uint64_t> found = zlib::deflate_blocks::find_dynamic_block(body, 8 * from, 8 * body.size());
        if (!found) continue;
        zlib::deflate_blocks::symbol_buffer<std::uint8_t> known;
        // Decodes from the true start with the found position as its limit. If the decoder stops
        // exactly there, the position is a real block boundary, and known holds all the output
        // before it.
        const auto before = zlib::deflate_blocks::decode_blocks(body, 0, *found, known, 1u << 30);
        if (before.end_bit != *found) continue;  // a header that is no block's
        zlib::deflate_blocks::symbol_buffer<std::uint16_t> symbols;
        // Puts placeholders where the preceding window would be, so back-references into it copy
        // markers instead of bytes.
        zlib::deflate_blocks::put_unknown_history(symbols);
        const auto after = zlib::deflate_blocks::decode_blocks(body, *found, 8 * body.size(), symbols, 1u << 30);
        ASSERT_EQ(after.status, decode_status::finished);
        Bytes filled;
        // Skips the placeholder window, which is not output.
        for (std::size_t i = zlib::deflate_blocks::kWindowBytes; i < symbols.size(); ++i) {
            const std::uint16_t s = symbols.data()[i];
            // Counts from the oldest byte of the window: with 100000 known bytes, marker 5 stands
            // for byte 100000 - kWindowBytes + 5. For a literal the subtraction wraps, but the
            // result is then not used.
            const std::size_t marker = s - zlib::deflate_blocks::kFirstMarker;
            filled += s < zlib::deflate_blocks::kFirstMarker ? static_cast<char>(s)
                                                      : static_cast<char>(known.data()[known.size() - zlib::deflate_blocks::kWindowBytes + marker]);
        }
        EXPECT_EQ(filled, data.substr(known.size())) << "from " << *found;
        ++checked;
    }
    // Guards against an empty success, since both continue statements above could skip every
    // start.
    EXPECT_GT(checked, 5);
}

TEST(ParallelInflate, GeneratedStreamsDecodeAsSequentially) {
    const Bytes data = varint_blocks(600000, 3);
    // A stored stretch holding another stream's compressed bytes gives the
    // header search plausible headers that start no block.
    const Bytes decoy = gzip_of(varint_blocks(40000, 4), 6);
    // Below, equal to and above the 4096-byte input buffer that Reading uses by default.
    const std::vector<std::size_t> chunks = {700, 4096, 65536};
    expect_engines_agree(gzip_of(data, 1), chunks, "level 1");
    expect_engines_agree(gzip_of(data, 6), chunks, "level 6");
    expect_engines_agree(gzip_of(data, 9), chunks, "level 9");
    // Level 0 stores the decoy unchanged, so its block headers stand in the input as they are. A
    // chunk that starts from one of them must not affect the result.
    expect_engines_agree(gzip_of({{data.substr(0, 200000), 1, Z_DEFAULT_STRATEGY},
                                  {decoy + data.substr(200000, 30000), 0, Z_DEFAULT_STRATEGY},
                                  {data.substr(230000, 100000), 6, Z_FIXED},
                                  {data.substr(330000), 1, Z_DEFAULT_STRATEGY}}),
                         chunks, "stored and fixed blocks with decoys");
    // Three million equal bytes shrink to a few thousand, so a chunk of 30000 covers them all, yet
    // its output would be nearly three times max_chunk_output.
    expect_engines_agree(gzip_of(Bytes(3000000, 'a') + data.substr(0, 1000), 9), {1000, 30000}, "runs past the output limit");
    expect_engines_agree(gzip_of(Bytes(), 6), {1, 7}, "empty");
}

TEST(ParallelInflate, EveryChunkSizeOfASmallStream) {
    const Bytes member = gzip_of({{varint_blocks(1500, 5), 1, Z_DEFAULT_STRATEGY},
                                  {varint_blocks(700, 6), 0, Z_DEFAULT_STRATEGY},
                                  {varint_blocks(3000, 7), 6, Z_DEFAULT_STRATEGY}});
    std::vector<std::size_t> chunks;
    // Every size from one byte to the whole member, so that chunk borders fall on each byte of the
    // header, the three kinds of segment and the trailer.
    for (std::size_t chunk = 1; chunk <= member.size(); ++chunk) chunks.push_back(chunk);
    expect_engines_agree(member, chunks, "small", {0});
}

TEST(ParallelInflate, BadStreamsEndAsSequentially) {
    const Bytes member = gzip_of(varint_blocks(200000, 8), 1);
    const std::size_t n = member.size();
    const std::vector<std::size_t> chunks = {3000, 20000};
    // Byte 3 holds the gzip flags and byte 12 lies early in the deflate data. n - 12 and n - 9 are
    // among its last bytes, as the trailer starts at n - 8.
    for (const std::size_t at : {std::size_t{3}, std::size_t{12}, n / 3, n / 2, n - 12, n - 9})
        expect_engines_agree(flip_bits(member, at, 0x24), chunks, "corrupt");
    // The first CRC byte, and below it the first byte of the length field. The data itself decodes
    // in full, so the error appears only at the very end.
    expect_engines_agree(flip_bits(member, n - 8, 1), chunks, "bad crc");
    expect_engines_agree(flip_bits(member, n - 4, 1), chunks, "bad length");
    // Cuts inside the header, one byte after it, in mid-data, just before the last data byte, and
    // one byte short of a full trailer.
    for (const std::size_t cut : {std::size_t{5}, std::size_t{11}, n / 2, n - 9, n - 1})
        expect_engines_agree(member.substr(0, cut), chunks, "truncated");
    expect_engines_agree(member + "junk", chunks, "trailing bytes");
    // Whatever the sequential stream does at the end of the first member, the parallel one must
    // match, down to the input position.
    expect_engines_agree(member + gzip_of(varint_blocks(5000, 9), 6), chunks, "two members");
}
